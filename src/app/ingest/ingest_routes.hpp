#pragma once
// POST /ingest (a folder typed into the page) and POST /ingest-upload (uploaded PDFs,
// streamed to temporary files in the run directory and removed after the run). Both store
// one one-shot message and redirect to the dashboard.
#include <string>
#include <vector>

#include "app/shell/exchange.hpp"
#include "app/shell/multipart.hpp"

namespace kav::ingest {

void ingest(shell::Exchange& ex);
void ingest_upload(shell::Exchange& ex);

// " Received upload fields: {...}" text: each file field once, in order of first
// occurrence, with its number of file parts; {'none': 0} without any file field.
std::string received_fields_text(const std::vector<shell::UploadPart>& files);

// Folder (in the run directory) that holds the temporary files of uploads.
inline constexpr const char* UPLOAD_TEMP_FOLDER = "upload_tmp";

}  // namespace kav::ingest
