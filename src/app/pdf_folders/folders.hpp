#pragma once
// The folders of the run directory that hold PDFs: archived_pdfs (a copy of every PDF a run
// read), pdf_input and the fixed folder, and the search for a stored source file's PDF in them.
// The search only reads (apart from creating the archive folder); every path it gives is one
// of the folders joined with a base name, so it never leads out of them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/regular_file.hpp"

namespace kav::pdf_folders {

// Creates archived_pdfs (and missing parents; the folder itself 0700) when absent; returns
// its path.
// Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path get_archived_pdf_folder();

// The first regular file named by the base name of `source_file` in the archive, then
// `fixed_pdf_folder` (when not empty), then pdf_input; nothing when there is none.
// Throws as get_archived_pdf_folder() does when the name has a base name.
std::optional<std::filesystem::path> resolve_source_file_path(std::string_view source_file,
                                                              std::string_view fixed_pdf_folder = "");

// What a PDF file starts with.
inline constexpr std::string_view PDF_SIGNATURE = "%PDF-";

// A source PDF opened for viewing, under the name of the file that was found.
struct SourcePdf {
  std::string file_name;
  platform::RegularFile file;
};

// The file that resolve_source_file_path finds, opened once: every check is made on the
// open file, so that what is served is what was checked. Nothing when there is none, when
// it cannot be opened, or when it does not start with PDF_SIGNATURE. Throws as
// get_archived_pdf_folder() does, and std::system_error when the file cannot be read.
std::optional<SourcePdf> open_source_pdf(std::string_view source_file, std::string_view fixed_pdf_folder);

}  // namespace kav::pdf_folders
