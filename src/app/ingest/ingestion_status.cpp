/*
 * Reads the newest ingestion run through the storage layer and writes it to the HTTP exchange as
 * JSON.
 */
#include "app/ingest/ingestion_status.hpp"

#include "app/storage/db.hpp"

namespace kav::ingest {

nlohmann::json latest_ingestion_status() {
  const storage::Rows rows = storage::query(
      "SELECT folder_path, files_count, rows_count, ingested_at FROM ingestion_runs ORDER BY id DESC LIMIT "
      "1");
  // These defaults are the whole answer when no run is stored, so the object has the same four
  // keys either way.
  nlohmann::json status = {
      {"folder_path", nullptr}, {"files_count", 0}, {"rows_count", 0}, {"ingested_at", nullptr}};
  if (rows.empty()) return status;
  const storage::Row& row = rows.front();
  // A NULL text column is skipped and so keeps the JSON null set above.
  if (!row.is_null("folder_path")) status["folder_path"] = row.text("folder_path");
  status["files_count"] = row.integer("files_count");
  status["rows_count"] = row.integer("rows_count");
  if (!row.is_null("ingested_at")) status["ingested_at"] = row.text("ingested_at");
  return status;
}

void api_ingestion_status(shell::Exchange& ex) { ex.json(latest_ingestion_status()); }

}  // namespace kav::ingest
