#pragma once
// The three ingestion runs: a folder typed into the page, uploaded files, and new files of
// the fixed folder on every dashboard load. Each holds the ingestion lock for its whole
// run, reads its PDFs (in parallel) before one BEGIN IMMEDIATE transaction that stores the
// rows, the registry entries and the run record with a single commit.
// A file that cannot be hashed, archived or read fails alone; the run goes on.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav::ingest {

// Result of the folder and upload runs.
struct IngestResult {
  bool ok = false;
  std::string message;
  int files = 0;  // candidates the run went on with
  int rows = 0;   // rows stored
  // Nothing given was a PDF file (the folder held none, no upload part named one): no run
  // took place.
  bool no_pdf_files = false;
};

// Result of the automatic run; message empty when there was nothing new.
struct AutoIngestResult {
  int new_files = 0;
  int new_rows = 0;
  int failed = 0;  // files among the new ones that could not be read (show the message as danger)
  std::string message;
  bool run_in_progress = false;  // another run held the lock past the wait: nothing was looked at
};

// One uploaded file part: the file name as the browser sent it and the temporary file
// that holds its bytes.
struct Upload {
  std::string filename;
  std::filesystem::path path;
};

IngestResult ingest_pdf_folder(std::string_view folder_path, bool allow_duplicates = false);
IngestResult ingest_pdf_uploads(const std::vector<Upload>& uploaded_files, bool allow_duplicates = false);
// Waits for the ingestion lock without limit, or at most `lock_wait` when given (a page
// load must not hang behind a long run: then it reads nothing and says so).
AutoIngestResult auto_ingest_new_from_fixed_folder(
    std::string_view folder_path, std::optional<std::chrono::milliseconds> lock_wait = std::nullopt);

// For tests: called by the automatic run after it read its files and before it checks them
// for changes (a test changes a file there). Set it before any run starts; empty by default.
void set_auto_run_after_read_hook(std::function<void()> hook);

// The folder path a run records: repeated separators, "." components, ".." where it can be
// folded, and a trailing separator removed ("" gives "."). Where a symbolic link comes before
// a "..", the folded text would name another folder than the one read: an existing folder is
// then given by its real path (absolute, links resolved).
std::string normal_folder_path(std::string_view folder_path);

}  // namespace kav::ingest
