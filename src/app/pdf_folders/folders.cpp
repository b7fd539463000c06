#include "app/pdf_folders/folders.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "app/pdf_folders/base_name.hpp"
#include "app/platform/private_files.hpp"
#include "app/storage/columns.hpp"

namespace kav::pdf_folders {

namespace fs = std::filesystem;

fs::path get_archived_pdf_folder() {
  const fs::path folder = storage::ARCHIVED_PDF_FOLDER;
  platform::create_private_folder(folder);
  return folder;
}

std::optional<fs::path> resolve_source_file_path(std::string_view source_file,
                                                 std::string_view fixed_pdf_folder) {
  const std::optional<std::string> name = base_name(source_file);
  if (!name || name->find('\0') != std::string::npos) return std::nullopt;
  std::vector<fs::path> candidates;
  candidates.push_back(get_archived_pdf_folder() / *name);
  if (!fixed_pdf_folder.empty()) candidates.push_back(fs::path(fixed_pdf_folder) / *name);
  candidates.push_back(fs::path(storage::DEFAULT_PDF_FOLDER) / *name);
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kav::pdf_folders
