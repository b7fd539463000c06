/*
 * Answers the two form posts that start an ingestion run, and turns the result of the run into a
 * one-shot message and a redirect. The folder handler passes on a typed path or the default one.
 * The upload handler first has the request body written to a temporary folder, then hands the
 * names and paths of the parts to the run. When the run finds no PDF among them, the message also
 * lists the fields that did arrive.
 */
#include "app/ingest/ingest_routes.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#include "app/ingest/ingestion_runs.hpp"
#include "app/normalise/unicode.hpp"
#include "app/platform/private_files.hpp"
#include "app/storage/columns.hpp"

namespace kav::ingest {

namespace {

// The order counts: the run keeps the first of several files with equal bytes, so a file in an
// earlier field gives its name to the stored rows.
constexpr std::array<std::string_view, 3> UPLOAD_FIELDS = {"pdf_single_file", "pdf_folder_files",
                                                           "pdf_files"};

// A field name between single quotes; quotes, backslashes and control characters escaped.
std::string quoted_field(std::string_view name) {
  std::string out = "'";
  for (char ch : name) {
    // As a signed char, a byte from 0x80 up would be negative and pass for a control character
    // below.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\'' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += "'";
  // The round trip through code points keeps the message valid UTF-8 even when the field name is
  // not.
  return normalise::to_utf8(normalise::to_u32(out));
}

}  // namespace

std::string received_fields_text(const std::vector<shell::UploadPart>& files) {
  // A vector instead of a map keeps the order of first occurrence.
  std::vector<std::pair<std::string, int>> counts;
  for (const shell::UploadPart& part : files) {
    auto it =
        std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == part.field; });
    if (it == counts.end())
      counts.emplace_back(part.field, 1);
    else
      ++it->second;
  }
  std::string map = "{";
  if (counts.empty()) map += "'none': 0";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) map += ", ";
    map += quoted_field(counts[i].first) + ": " + std::to_string(counts[i].second);
  }
  map += "}";
  return " Received upload fields: " + map;
}

void ingest(shell::Exchange& ex) {
  const shell::Params& form = ex.form();
  std::string folder = normalise::trim(form.get("folder_path"));
  if (folder.empty()) folder = storage::DEFAULT_PDF_FOLDER;
  const bool allow_duplicates = form.get("allow_duplicates") == "1";
  const IngestResult result = ingest_pdf_folder(folder, allow_duplicates);
  ex.flash(result.message, result.ok ? "success" : "danger", "ingest");
  ex.redirect("/#ingest");
}

void ingest_upload(shell::Exchange& ex) {
  const std::filesystem::path temp_dir = UPLOAD_TEMP_FOLDER;
  // The folder has to exist before the body is streamed into it.
  platform::create_private_folder(temp_dir);
  const shell::UploadBody body = ex.read_multipart(temp_dir);
  // Asked for after the body is read, because this field arrives in the same multipart body.
  const bool allow_duplicates = ex.form().get("allow_duplicates") == "1";

  std::vector<Upload> uploads;
  // Looping over the fields first regroups the parts by field and keeps request order within each.
  // Parts of other fields are left out here but still counted in the message text.
  for (std::string_view field : UPLOAD_FIELDS)
    for (const shell::UploadPart& part : body.files)
      if (part.field == field) uploads.push_back(Upload{part.filename, part.path});

  IngestResult result = ingest_pdf_uploads(uploads, allow_duplicates);
  if (result.no_pdf_files) result.message += received_fields_text(body.files);
  ex.flash(result.message, result.ok ? "success" : "danger", "ingest");
  ex.redirect("/#ingest");
}

}  // namespace kav::ingest
