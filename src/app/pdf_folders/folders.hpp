#pragma once
// The folders of the run directory that hold PDFs: archived_pdfs (a copy of every PDF a run
// read), pdf_input and the fixed folder, and the search for a stored source file's PDF in them.
// The search only reads (apart from creating the archive folder); every path it gives is one
// of the folders joined with a base name, so it never leads out of them.
#include <filesystem>
#include <optional>
#include <string_view>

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

}  // namespace kav::pdf_folders
