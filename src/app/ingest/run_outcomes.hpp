#pragma once
// What became of every file an ingestion run considered: stored (with its rows), no item
// rows (and why), failed or damaged (and why), or skipped (already ingested, the same bytes
// as another file of the run, still being written). Kept in the database for the latest
// runs, so that no file goes unmentioned. Each call opens its own connection or uses the
// caller's; thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace kav::ingest {

enum class Outcome {
  stored,
  no_item_rows,
  failed,
  damaged,
  already_ingested,
  same_bytes,
  still_being_written
};

// The stored key of an outcome ("stored", "no_item_rows", ...), and back.
std::string_view outcome_key(Outcome outcome);
std::optional<Outcome> outcome_from_key(std::string_view key);

struct FileOutcome {
  std::string file_name;
  Outcome outcome = Outcome::stored;
  long long rows = 0;  // rows stored from the file
  std::string detail;  // why: the failure, what the file lacked, which file had the same bytes
  std::string checks;  // the checks against the voucher itself, one per line
  bool operator==(const FileOutcome&) const = default;
};

struct RunOutcomes {
  std::string run_kind;            // "folder", "upload" or "automatic"
  std::string folder_path;         // as the run record has it ("uploaded_files" for uploads)
  std::string ran_at;              // the run's timestamp
  long long rows = 0;              // rows the run stored
  std::vector<FileOutcome> files;  // in the order the run considered them
};

// How many runs are kept; older ones are removed when a run is recorded.
inline constexpr int KEPT_OUTCOME_RUNS = 20;

// Records `run` on `db`, inside the caller's transaction.
void record_run_outcomes(SQLite::Database& db, const RunOutcomes& run);
// The same in a transaction of its own (a run that stored nothing).
void record_run_outcomes(const RunOutcomes& run);

// The latest recorded run, or nothing (none yet, or the tables do not exist yet).
std::optional<RunOutcomes> latest_run_outcomes();

// The newest recorded outcome of the file named `file_name` among the kept runs, with its
// run's kind and time; nothing when no kept run names it.
struct NamedOutcome {
  FileOutcome file;
  std::string run_kind;
  std::string ran_at;
};
std::optional<NamedOutcome> latest_outcome_of(std::string_view file_name);

// One file's outcome in plain words: "stored: 12 rows", "no item rows: no table found", ...
std::string describe_outcome(const FileOutcome& file);

}  // namespace kav::ingest
