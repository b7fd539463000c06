/*
 * Deletes the temporary files behind the file parts, on destruction and before a move assignment
 * replaces the list.
 */
#include "app/shell/multipart.hpp"

#include <system_error>

namespace kav::shell {

UploadBody& UploadBody::operator=(UploadBody&& other) noexcept {
  if (this != &other) {
    remove_files();
    files = std::move(other.files);
    // Entries left in `other` would make its destructor delete files now owned here.
    other.files.clear();
  }
  return *this;
}

UploadBody::~UploadBody() { remove_files(); }

void UploadBody::remove_files() noexcept {
  for (const auto& part : files) {
    std::error_code ec;
    if (!part.path.empty()) std::filesystem::remove(part.path, ec);
  }
  files.clear();
}

}  // namespace kav::shell
