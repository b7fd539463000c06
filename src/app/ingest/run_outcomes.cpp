/*
 * Saves the result of an ingestion run as one run row plus one row per file, and reads it back as
 * the latest run or as the newest result for one file name. Recording writes the run row first,
 * since its generated id ties the file rows to it, then prunes the oldest runs. Outcomes travel as
 * text keys through one table used in both directions, and a key that table lacks is read back as
 * failed.
 */
#include "app/ingest/run_outcomes.hpp"

#include <array>
#include <utility>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "app/storage/db.hpp"

namespace kav::ingest {

namespace {

// These strings are what the database holds, so changing one makes rows already stored under it
// read back as failed. A new enumerator needs an entry here too, or outcome_key writes it as
// "failed".
constexpr std::array<std::pair<Outcome, std::string_view>, 7> KEYS = {{
    {Outcome::stored, "stored"},
    {Outcome::no_item_rows, "no_item_rows"},
    {Outcome::failed, "failed"},
    {Outcome::damaged, "damaged"},
    {Outcome::already_ingested, "already_ingested"},
    {Outcome::same_bytes, "same_bytes"},
    {Outcome::still_being_written, "still_being_written"},
}};

std::string with_detail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace

std::string_view outcome_key(Outcome outcome) {
  for (const auto& [o, key] : KEYS)
    if (o == outcome) return key;
  return "failed";
}

std::optional<Outcome> outcome_from_key(std::string_view key) {
  for (const auto& [o, k] : KEYS)
    if (k == key) return o;
  return std::nullopt;
}

// Needs a transaction opened by the caller: the run row, its file rows and the pruning are
// separate statements, and a failure between them would otherwise leave a partial run.
void record_run_outcomes(SQLite::Database& db, const RunOutcomes& run) {
  storage::execute(
      db,
      "INSERT INTO ingestion_outcome_runs (run_kind, folder_path, files_count, rows_count, ran_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      {run.run_kind, run.folder_path, static_cast<std::int64_t>(run.files.size()),
       static_cast<std::int64_t>(run.rows), run.ran_at});
  // Read before the file inserts, because each of those replaces the connection's last row id.
  const std::int64_t run_id = db.getLastInsertRowid();
  SQLite::Statement insert(
      db,
      "INSERT INTO ingestion_file_outcomes (run_id, file_name, outcome, rows_count, detail, "
      "checks) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (const FileOutcome& f : run.files) {
    insert.bind(1, run_id);
    insert.bind(2, f.file_name);
    insert.bind(3, std::string(outcome_key(f.outcome)));
    insert.bind(4, static_cast<std::int64_t>(f.rows));
    insert.bind(5, f.detail);
    insert.bind(6, f.checks);
    insert.exec();
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert.reset();
  }
  // With 20 runs kept, recording run 25 gives 5: ids up to 5 go and 6 to 25 stay. Both deletes
  // share this cut-off, so no file row of a pruned run remains.
  const storage::Params keep{run_id - KEPT_OUTCOME_RUNS};
  storage::execute(db, "DELETE FROM ingestion_file_outcomes WHERE run_id <= ?1", keep);
  storage::execute(db, "DELETE FROM ingestion_outcome_runs WHERE id <= ?1", keep);
}

void record_run_outcomes(const RunOutcomes& run) {
  auto db = storage::get_connection();
  // IMMEDIATE takes the write lock up front rather than at the first insert. An exception before
  // commit rolls everything back when tx is destroyed.
  SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
  record_run_outcomes(*db, run);
  tx.commit();
}

std::optional<RunOutcomes> latest_run_outcomes() {
  auto db = storage::get_connection();
  if (!db->tableExists("ingestion_outcome_runs") || !db->tableExists("ingestion_file_outcomes"))
    return std::nullopt;
  const storage::Rows runs = storage::query(*db,
                                            "SELECT id, run_kind, folder_path, rows_count, ran_at FROM "
                                            "ingestion_outcome_runs ORDER BY id DESC LIMIT 1");
  if (runs.empty()) return std::nullopt;
  RunOutcomes run;
  run.run_kind = runs[0].text(1);
  run.folder_path = runs[0].text(2);
  run.rows = runs[0].integer(3);
  run.ran_at = runs[0].text(4);
  for (const storage::Row& r :
       storage::query(*db,
                      "SELECT file_name, outcome, rows_count, detail, checks FROM ingestion_file_outcomes "
                      "WHERE run_id = ?1 ORDER BY id",
                      {runs[0].integer(0)})) {
    FileOutcome f;
    f.file_name = r.text(0);
    f.outcome = outcome_from_key(r.text(1)).value_or(Outcome::failed);
    f.rows = r.integer(2);
    f.detail = r.text(3);
    f.checks = r.text(4);
    run.files.push_back(std::move(f));
  }
  return run;
}

std::optional<NamedOutcome> latest_outcome_of(std::string_view file_name) {
  auto db = storage::get_connection();
  if (!db->tableExists("ingestion_outcome_runs") || !db->tableExists("ingestion_file_outcomes"))
    return std::nullopt;
  // A name can occur in several runs and more than once in one; the highest run id wins, then the
  // row with the highest id within it.
  const storage::Rows rows =
      storage::query(*db,
                     "SELECT f.file_name, f.outcome, f.rows_count, f.detail, f.checks, r.run_kind, r.ran_at "
                     "FROM ingestion_file_outcomes f JOIN ingestion_outcome_runs r ON r.id = f.run_id "
                     "WHERE f.file_name = ?1 ORDER BY f.run_id DESC, f.id DESC LIMIT 1",
                     {std::string(file_name)});
  if (rows.empty()) return std::nullopt;
  const storage::Row& r = rows[0];
  NamedOutcome out;
  out.file.file_name = r.text(0);
  out.file.outcome = outcome_from_key(r.text(1)).value_or(Outcome::failed);
  out.file.rows = r.integer(2);
  out.file.detail = r.text(3);
  out.file.checks = r.text(4);
  out.run_kind = r.text(5);
  out.ran_at = r.text(6);
  return out;
}

std::string describe_outcome(const FileOutcome& f) {
  switch (f.outcome) {
    case Outcome::stored:
      // One row gives "stored: 1 row", twelve give "stored: 12 rows"; a non-empty detail follows
      // after a colon.
      return with_detail("stored: " + std::to_string(f.rows) + (f.rows == 1 ? " row" : " rows"), f.detail);
    case Outcome::no_item_rows:
      return with_detail("no item rows", f.detail);
    case Outcome::failed:
      return with_detail("failed", f.detail);
    case Outcome::damaged:
      return with_detail("failed", f.detail);
    case Outcome::already_ingested:
      return with_detail("skipped: already ingested", f.detail);
    case Outcome::same_bytes:
      return with_detail("skipped: the same bytes as another file of this run", f.detail);
    case Outcome::still_being_written:
      return with_detail("left for a later load: still being written", f.detail);
  }
  return f.detail;
}

}  // namespace kav::ingest
