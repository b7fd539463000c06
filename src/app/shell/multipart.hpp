#pragma once
// A streamed multipart body: plain fields as text, file parts in temporary files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kav::shell {

struct UploadPart {
  std::string field;     // form field name
  std::string filename;  // as sent by the browser (may be empty, may hold folders)
  std::string content_type;
  std::filesystem::path path;  // temporary file with the part's bytes
  std::uintmax_t size = 0;
};

// Owns the temporary files of one request's file parts; removes them when destroyed.
class UploadBody {
 public:
  UploadBody() = default;
  UploadBody(UploadBody&&) noexcept = default;
  UploadBody& operator=(UploadBody&&) noexcept;
  UploadBody(const UploadBody&) = delete;
  UploadBody& operator=(const UploadBody&) = delete;
  ~UploadBody();

  // File parts in arrival order (a part whose disposition names a file; an empty file input
  // of a browser arrives as a part with an empty filename and size 0).
  std::vector<UploadPart> files;

 private:
  void remove_files() noexcept;
};

}  // namespace kav::shell
