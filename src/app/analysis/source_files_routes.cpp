#include "app/analysis/source_files_routes.hpp"

#include <optional>
#include <utility>

#include <SQLiteCpp/Transaction.h>

#include "app/analysis/source_files.hpp"
#include "app/normalise/unicode.hpp"
#include "app/pdf_folders/base_name.hpp"
#include "app/pdf_folders/folders.hpp"
#include "app/shell/error_pages.hpp"
#include "app/shell/params.hpp"
#include "app/shell/templates.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/db.hpp"
#include "app/storage/settings.hpp"

namespace kav::analysis {

namespace {

// Content-Disposition for an inline file: an ASCII fallback name plus the exact UTF-8 name.
std::string inline_disposition(const std::string& name) {
  std::string ascii;
  for (unsigned char c : name) ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? char(c) : '_';
  return "inline; filename=\"" + ascii + "\"; filename*=UTF-8''" + shell::url_encode(name);
}

// The fixed folder as set ("pdf_input" when never saved, "" when automatic reading is off).
std::string fixed_folder_setting() {
  return storage::get_setting("fixed_pdf_folder", std::string(storage::DEFAULT_PDF_FOLDER)).value_or("");
}

}  // namespace

void view_source_file_pdf(shell::Exchange& ex) {
  const std::string source_file = normalise::trim(ex.query().get("source_file"));
  // Only the PDF of a file the system read is shown: the fixed-folder setting must not make
  // any other file of the user's readable through this route.
  std::optional<pdf_folders::SourcePdf> found;
  if (const auto name = pdf_folders::base_name(source_file); name && is_stored_source_file(*name))
    found = pdf_folders::open_source_pdf(*name, fixed_folder_setting());
  if (!found) {
    ex.html("<!doctype html><html><head><meta charset=\"utf-8\"><title>404 " + shell::reason_phrase(404) +
                "</title></head><body><h1>" + shell::reason_phrase(404) + "</h1><p>" +
                shell::html_escape("PDF file could not be located for this source.") + "</p></body></html>",
            404);
    return;
  }
  ex.set_header("Content-Disposition", inline_disposition(found->file_name));
  const std::uintmax_t size = found->file.size();
  ex.send_file(std::move(found->file).into_stream(), size, "application/pdf");
}

void delete_source_file_data(shell::Exchange& ex) {
  const std::string source_file = normalise::trim(ex.form().get("source_file"));
  if (source_file.empty()) {
    ex.flash("No source file was selected for deletion.", "danger", "files");
    ex.redirect("/#files");
    return;
  }
  long long deleted = 0;
  {
    auto db = storage::get_connection();
    SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement rows(*db, "DELETE FROM pdf_records WHERE \"source_file\" = ?");
    rows.bind(1, source_file);
    deleted = rows.exec();
    SQLite::Statement registry(*db, "DELETE FROM ingested_file_registry WHERE \"file_name\" = ?");
    registry.bind(1, source_file);
    registry.exec();
    tx.commit();
  }
  if (deleted > 0)
    ex.flash("Deleted " + std::to_string(deleted) + " rows for file: " + source_file, "success", "files");
  else
    ex.flash("No rows found for file: " + source_file, "warning", "files");
  const std::string fixed = fixed_folder_setting();
  if (in_fixed_folder(fixed, source_file))
    ex.flash(source_file + " is still in the fixed folder " + fixed +
                 ": it will be read again on the next page load.",
             "warning", "files");
  ex.redirect("/#files");
}

void clear_all_data(shell::Exchange& ex) {
  const std::string word = normalise::to_upper(normalise::trim(ex.form().get("confirm_clear")));
  const std::string ack = normalise::to_lower(normalise::trim(ex.form().get("confirm_understand")));
  if (word != "CLEAR" || ack != "yes") {
    ex.flash("Data clear cancelled. Type CLEAR and tick the acknowledgement checkbox.", "warning",
             "settings");
    ex.redirect("/#settings");
    return;
  }
  {
    // All three or none: rows deleted with the registry kept would never be read again.
    auto db = storage::get_connection();
    SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
    storage::execute(*db, "DELETE FROM pdf_records");
    storage::execute(*db, "DELETE FROM ingested_file_registry");
    storage::execute(*db, "DELETE FROM ingestion_runs");
    tx.commit();
  }
  ex.flash("All ingested data has been cleared. You can start fresh.", "success", "settings");
  const std::string fixed = fixed_folder_setting();
  if (const int waiting = pdf_files_in_fixed_folder(fixed); waiting > 0)
    ex.flash("The " + std::to_string(waiting) + " PDF file(s) in the fixed folder " + fixed +
                 " will be read again on the next page load.",
             "warning", "settings");
  ex.redirect("/#settings");
}

}  // namespace kav::analysis
