/*
 * Finds the PDF that belongs to a stored source file name. Both searches reduce the name to its
 * base name, build the same ordered list of candidates and settle on the first regular file. One
 * returns the path; the other opens the file, checks its first bytes and hands over the open file.
 * Building the list creates the archive folder, so either search can throw once the name has a
 * base name.
 */
#include "app/pdf_folders/folders.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "app/pdf_folders/base_name.hpp"
#include "app/platform/path_text.hpp"
#include "app/platform/private_files.hpp"
#include "app/storage/columns.hpp"

namespace kav::pdf_folders {

namespace fs = std::filesystem;

fs::path get_archived_pdf_folder() {
  const fs::path folder = storage::ARCHIVED_PDF_FOLDER;
  platform::create_private_folder(folder);
  return folder;
}

namespace {

// The places a source file is looked for, in order (see resolve_source_file_path).
std::vector<fs::path> source_candidates(const std::string& name, std::string_view fixed_pdf_folder) {
  std::vector<fs::path> candidates;
  const fs::path file = platform::path_from_utf8(name);
  candidates.push_back(get_archived_pdf_folder() / file);
  // An empty folder joined with the file would give the bare file name, which means the current
  // directory, so it is left out.
  if (!fixed_pdf_folder.empty()) candidates.push_back(platform::path_from_utf8(fixed_pdf_folder) / file);
  candidates.push_back(fs::path(storage::DEFAULT_PDF_FOLDER) / file);
  return candidates;
}

std::optional<std::string> source_name(std::string_view source_file) {
  std::optional<std::string> name = base_name(source_file);
  // System calls stop reading at a NUL, so "a.pdf", NUL, "x" would find a.pdf, a different name
  // from the one asked for.
  if (name && name->find('\0') != std::string::npos) return std::nullopt;
  return name;
}

}  // namespace

std::optional<fs::path> resolve_source_file_path(std::string_view source_file,
                                                 std::string_view fixed_pdf_folder) {
  const std::optional<std::string> name = source_name(source_file);
  if (!name) return std::nullopt;
  for (const fs::path& candidate : source_candidates(*name, fixed_pdf_folder)) {
    std::error_code ec;
    // With an error code a failed lookup returns false instead of throwing, and the search goes on
    // to the next folder.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<SourcePdf> open_source_pdf(std::string_view source_file, std::string_view fixed_pdf_folder) {
  const std::optional<std::string> name = source_name(source_file);
  if (!name) return std::nullopt;
  for (const fs::path& candidate : source_candidates(*name, fixed_pdf_folder)) {
    platform::RegularFile::Outcome outcome{};
    std::optional<platform::RegularFile> file = platform::RegularFile::open(candidate, outcome);
    // Only these two outcomes move on to the next folder. A file that is there but cannot be
    // opened ends the search, so a file of the same name in a later folder never stands in for it.
    if (outcome == platform::RegularFile::Outcome::kMissing ||
        outcome == platform::RegularFile::Outcome::kNotFile)
      continue;
    // The first regular file is the one the name stands for; it is served only as a PDF.
    if (!file) return std::nullopt;
    char head[PDF_SIGNATURE.size()];
    // A file shorter than the signature gives a short read and is refused: "%PDF" yields 4 bytes,
    // not 5. The comparison passes the length because head has no terminator.
    if (file->read_at(0, head, sizeof head) != sizeof head ||
        std::string_view(head, sizeof head) != PDF_SIGNATURE)
      return std::nullopt;
    // The open file is moved into the result, so the caller reads from the same handle that was
    // checked.
    return SourcePdf{platform::utf8_of(candidate.filename()), std::move(*file)};
  }
  return std::nullopt;
}

}  // namespace kav::pdf_folders
