#pragma once
// The flat archive of every PDF a run read (archived_pdfs in the run directory, see
// app/pdf_folders/folders.hpp). An archived file is never replaced; every target is the
// archive folder joined with a base name, so no write leaves the folder.
// Thread-safe: a copy is written under a temporary name and then renamed without
// replacing anything, so a name shows a complete copy or nothing, also after a crash.
#include <filesystem>
#include <istream>
#include <optional>
#include <string_view>

namespace kav::ingest {

// Copies the regular file `pdf_path` to the archive under the base name of `source_name`,
// keeping its modification and access times; the copy is readable by the user only (0600).
// Does nothing when the source is no regular file, when the name has no base name, or when
// anything already exists under the target name. Throws when the copy fails (no partial
// file is left). Returns the copy's path when this call wrote it.
std::optional<std::filesystem::path> archive_pdf_from_path(const std::filesystem::path& pdf_path,
                                                           std::string_view source_name);

// Writes the whole content of `file_storage` (from its start) to the archive under the
// base name of `source_name` (mode 0600), unless anything exists there; the stream is left
// at its start. Throws when the write fails (no partial file is left).
void archive_pdf_from_upload(std::istream& file_storage, std::string_view source_name);

}  // namespace kav::ingest
