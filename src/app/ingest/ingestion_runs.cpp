#include "app/ingest/ingestion_runs.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <SQLiteCpp/Transaction.h>

#include "app/ingest/archive.hpp"
#include "app/ingest/file_digest.hpp"
#include "app/ingest/file_state.hpp"
#include "app/ingest/ingestion_lock.hpp"
#include "app/ingest/mapping.hpp"
#include "app/ingest/parallel_read.hpp"
#include "app/ingest/registry.hpp"
#include "app/ingest/run_outcomes.hpp"
#include "app/ingest/voucher_checks.hpp"
#include "app/normalise/timestamps.hpp"
#include "app/normalise/unicode.hpp"
#include "app/pdf_folders/base_name.hpp"
#include "app/platform/path_text.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/db.hpp"
#include "app/storage/failure_cause.hpp"
#include "app/storage/schema.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace kav::ingest {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t ERROR_TEXT_CHARS = 120;
constexpr std::size_t FAILED_ENTRIES_SHOWN = 3;

// One file a run takes: where its bytes are, its stored name and digest, and what
// became of it.
struct Candidate {
  fs::path path;
  std::string name;
  std::string digest;                   // empty when the file could not be hashed
  std::size_t order = 0;                // place among the files the run considered
  std::optional<std::string> failure;   // "{name} ({error text})"
  std::string failure_text;             // the error text alone
  bool retry_later = false;             // not registered: a later run tries it again
  bool damaged = false;                 // the reader lost content of it
  std::size_t record_count = 0;         // records read from the file, item rows or not
  std::size_t item_rows = 0;            // of which item rows
  ExtractionSummary summary;            // what the file held
  std::optional<double> printed_total;  // the amount of its totals row
  std::vector<PreparedRecord> prepared;
  std::optional<FileState> state;         // automatic run: size and time before reading
  std::optional<fs::path> archived_copy;  // the archive copy this run wrote of it
};

std::function<void()>& after_read_hook() {
  static std::function<void()> hook;
  return hook;
}

// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t count = 0; count < n && end < text.size(); ++count) base::next_code_point(text, end);
  return std::string(text.substr(0, end));
}

void fail(Candidate& c, std::string_view what) {
  // The description may quote bytes of a file name: keep the message valid text.
  c.failure_text = first_chars(normalise::to_utf8(normalise::to_u32(what)), ERROR_TEXT_CHARS);
  c.failure = c.name + " (" + c.failure_text + ")";
}

// The outcomes of the files a run left out before reading, with their places in its order.
struct Skipped {
  std::size_t order;
  FileOutcome outcome;
};
using SkipList = std::vector<Skipped>;

void skip(SkipList& skipped, const Candidate& c, Outcome outcome, std::string detail = {}) {
  skipped.push_back({c.order, FileOutcome{c.name, outcome, 0, std::move(detail), {}}});
}

// The checks of a stored file against the voucher itself: its printed total against its
// rows, and issue numbers that other files brought (stored before, or earlier in this run).
std::string file_checks(const Candidate& c, const StoredRows& rows,
                        const std::map<std::string, std::string>& stored_elsewhere,
                        std::unordered_map<std::string, std::string>& first_in_run) {
  std::vector<std::string> lines;
  if (c.printed_total) lines.push_back(total_check(*c.printed_total, rows.cost));
  for (const std::string& number : rows.issue_numbers) {
    if (const auto at = stored_elsewhere.find(number); at != stored_elsewhere.end()) {
      lines.push_back("issue number " + number + " is already stored from " + at->second);
    } else if (const auto [in_run, fresh] = first_in_run.emplace(number, c.name);
               !fresh && in_run->second != c.name) {
      lines.push_back("issue number " + number + " is also in " + in_run->second + " of this run");
    }
  }
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// Every file the run considered, in its order: the skipped ones and the candidates (whose
// stored rows are found by name in `rows`). `check`: compare stored files with their
// vouchers and with the rows stored before (when the run stores).
std::vector<FileOutcome> run_outcomes(const SkipList& skipped, const std::vector<Candidate>& candidates,
                                      const std::vector<MappedRecord>& rows, bool check = false) {
  const std::unordered_map<std::string, StoredRows> by_name = stored_rows_by_file(rows);
  std::map<std::string, std::string> stored_elsewhere;
  if (check) {
    std::vector<std::string> numbers;
    std::unordered_set<std::string> seen;
    for (const auto& [name, file] : by_name)
      for (const std::string& number : file.issue_numbers)
        if (seen.insert(number).second) numbers.push_back(number);
    stored_elsewhere = issue_numbers_stored_elsewhere(numbers);
  }
  std::unordered_map<std::string, std::string> first_in_run;
  const StoredRows none;
  std::vector<Skipped> all = skipped;
  for (const Candidate& c : candidates) {
    FileOutcome f{c.name, Outcome::stored, 0, {}, {}};
    if (c.failure) {
      f.outcome = c.damaged ? Outcome::damaged : Outcome::failed;
      f.detail = c.failure_text;
    } else if (c.item_rows == 0) {
      f.outcome = Outcome::no_item_rows;
      f.detail = why_no_item_rows(c.record_count, c.summary);
    } else {
      const auto found = by_name.find(c.name);
      const StoredRows& file = found == by_name.end() ? none : found->second;
      f.rows = file.count;
      if (f.rows == 0) f.detail = "every item row repeats a row of another file of this run";
      if (check && f.rows > 0) f.checks = file_checks(c, file, stored_elsewhere, first_in_run);
    }
    all.push_back({c.order, std::move(f)});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const Skipped& a, const Skipped& b) { return a.order < b.order; });
  std::vector<FileOutcome> out;
  out.reserve(all.size());
  for (Skipped& s : all) out.push_back(std::move(s.outcome));
  return out;
}

// Records the outcomes of a run that stored nothing.
void record_unstored_run(std::string_view run_kind, const std::string& folder_path, const SkipList& skipped,
                         const std::vector<Candidate>& candidates) {
  RunOutcomes run{std::string(run_kind), folder_path, normalise::utc_timestamp(), 0,
                  run_outcomes(skipped, candidates, {})};
  if (run.files.empty()) return;
  // The list only tells what the run did; a database that cannot take it (read-only, held)
  // must not turn a run that stored nothing into a failure.
  try {
    record_run_outcomes(run);
  } catch (const std::exception& e) {
    std::cerr << "Cannot record what became of the files of a run: " << e.what() << std::endl;
  }
}

// A cause outside the file (a full disk, say) in plain words; otherwise the error's own text.
std::string describe(const std::exception& e) {
  const storage::FailureCause cause = storage::failure_cause(e);
  return cause == storage::FailureCause::other ? std::string(e.what()) : storage::failure_cause_text(cause);
}

// The folder's own regular files named *.pdf (any case), ordered by lower-cased name.
std::vector<Candidate> qualifying_files(const fs::path& folder) {
  struct Entry {
    std::string key;
    std::string raw;
    Candidate candidate;
  };
  std::vector<Entry> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string raw = platform::utf8_of(entry.path().filename());
    if (!base::ends_with_ignoring_ascii_case(raw, ".pdf")) continue;
    std::error_code ec;
    if (!fs::is_regular_file(entry.path(), ec)) continue;  // a folder named x.pdf is no PDF
    std::optional<std::string> name = pdf_folders::stored_name(raw);
    if (!name) continue;
    Candidate c;
    c.path = entry.path();
    c.name = *name;
    entries.push_back(Entry{normalise::to_lower(*name), raw, std::move(c)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.raw < b.raw; });
  std::vector<Candidate> out;
  out.reserve(entries.size());
  for (Entry& e : entries) {
    e.candidate.order = out.size();
    out.push_back(std::move(e.candidate));
  }
  return out;
}

std::unordered_set<std::string> stored_source_files() {
  std::unordered_set<std::string> names;
  for (const storage::Row& row : storage::query("SELECT DISTINCT source_file FROM pdf_records"))
    names.insert(row.text(0));
  return names;
}

std::vector<std::string> digests_of(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const Candidate& c : candidates)
    if (!c.digest.empty()) out.push_back(c.digest);
  return out;
}

// Drops files whose content came earlier in the batch; returns how many were dropped.
int drop_batch_duplicates(std::vector<Candidate>& files, SkipList& skipped) {
  std::unordered_map<std::string, std::string> first;  // digest -> name of its first file
  const auto before = files.size();
  std::erase_if(files, [&](const Candidate& c) {
    if (c.digest.empty()) return false;
    const auto [at, fresh] = first.emplace(c.digest, c.name);
    if (!fresh) skip(skipped, c, Outcome::same_bytes, "as " + at->second);
    return !fresh;
  });
  return static_cast<int>(before - files.size());
}

// Known duplicates: registered digest and a name that stored rows still carry. Unless
// duplicates are allowed, every candidate sharing a name with one is dropped. Returns
// the number of known duplicates.
int handle_known_duplicates(std::vector<Candidate>& candidates, bool allow_duplicates, SkipList& skipped) {
  const std::unordered_set<std::string> known = get_known_hashes(digests_of(candidates));
  if (known.empty()) return 0;
  const std::unordered_set<std::string> stored = stored_source_files();
  std::unordered_set<std::string> names;
  int count = 0;
  for (const Candidate& c : candidates) {
    if (!c.digest.empty() && known.count(c.digest) && stored.count(c.name)) {
      ++count;
      names.insert(c.name);
    }
  }
  if (count > 0 && !allow_duplicates) {
    std::erase_if(candidates, [&](const Candidate& c) {
      if (names.count(c.name) == 0) return false;
      const bool same = !c.digest.empty() && known.count(c.digest) && stored.count(c.name);
      skip(skipped, c, Outcome::already_ingested, same ? "" : "a file of the same name was ingested earlier");
      return true;
    });
  }
  return count;
}

// Archives each candidate in order (the first of two equal names wins the archive), then
// reads the ones still sound on all reader threads.
template <typename Archive>
void archive_and_read(std::vector<Candidate>& candidates, Archive archive) {
  std::vector<ReadJob> jobs;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (c.failure) continue;
    try {
      archive(c);
    } catch (const std::exception& e) {
      // Archiving copies the file into our own folder: its failure says nothing about the
      // file, so the file is tried again by a later run.
      fail(c, describe(e));
      c.retry_later = true;
      continue;
    }
    jobs.push_back(ReadJob{c.path, c.name});
    owners.push_back(i);
  }
  std::vector<ReadOutcome> outcomes = read_pdfs(jobs);
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    Candidate& c = candidates[owners[j]];
    if (outcomes[j].error) {
      fail(c, *outcomes[j].error);
      // A damaged file is not registered, so a good copy under its name is read later; a
      // file that met the run's memory budget may read in a run of its own.
      c.damaged = outcomes[j].damaged;
      c.retry_later = outcomes[j].damaged || outcomes[j].retry_later;
    } else {
      c.record_count = outcomes[j].record_count;
      c.summary = outcomes[j].summary;
      c.printed_total = outcomes[j].printed_total;
      c.item_rows = outcomes[j].prepared.size();
      c.prepared = std::move(outcomes[j].prepared);
    }
  }
}

bool any_records(const std::vector<Candidate>& candidates) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [](const Candidate& c) { return c.record_count > 0; });
}

std::vector<std::string> failures_of(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const Candidate& c : candidates)
    if (c.failure) out.push_back(*c.failure);
  return out;
}

std::string first_failures(const std::vector<std::string>& failed) {
  std::string out;
  for (std::size_t i = 0; i < failed.size() && i < FAILED_ENTRIES_SHOWN; ++i) {
    if (i > 0) out += "; ";
    out += failed[i];
  }
  return out;
}

const std::string& insert_rows_sql() {
  static const std::string sql = [] {
    std::string cols, marks;
    int n = 0;
    auto add = [&](std::string_view name) {
      if (n++ > 0) {
        cols += ", ";
        marks += ", ";
      }
      cols += storage::quote_identifier(name);
      marks += "?" + std::to_string(n);
    };
    for (std::string_view c : storage::BASE_COLUMNS) add(c);
    for (std::string_view c : storage::FIXED_DATA_COLUMNS) add(c);
    return "INSERT INTO pdf_records (" + cols + ") VALUES (" + marks + ")";
  }();
  return sql;
}

// Rows, registry entries and the run record on one connection with one commit; a failure
// before the commit stores nothing of the three. Returns the number of rows stored.
int store_run(const std::vector<MappedRecord>& rows, const std::vector<Candidate>& candidates,
              std::string_view source_kind, const std::string& folder_path, int files_count,
              const std::string& timestamp, const RunOutcomes& outcomes) {
  auto db = storage::get_connection();
  SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);

  SQLite::Statement insert(*db, insert_rows_sql());
  // The texts outlive each step, so SQLite need not copy them.
  for (const MappedRecord& r : rows) {
    insert.bindNoCopy(1, r.source_file);
    insert.bind(2, r.source_page);
    insert.bindNoCopy(3, timestamp);
    for (std::size_t i = 0; i < r.values.size(); ++i) insert.bindNoCopy(static_cast<int>(i + 4), r.values[i]);
    insert.exec();
    insert.reset();
  }

  SQLite::Statement registry(*db,
                             "INSERT INTO ingested_file_registry (file_hash, file_name, last_ingested_at, "
                             "source_kind) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(file_hash) DO UPDATE SET "
                             "file_name = excluded.file_name, last_ingested_at = excluded.last_ingested_at, "
                             "source_kind = excluded.source_kind");
  for (const Candidate& c : candidates) {
    if (c.digest.empty()) continue;  // a file that could not even be hashed has no identity
    if (c.retry_later) continue;     // tried again by the next run
    registry.bind(1, c.digest);
    registry.bind(2, c.name);
    registry.bind(3, timestamp);
    registry.bind(4, std::string(source_kind));
    registry.exec();
    registry.reset();
  }

  storage::execute(
      *db,
      "INSERT INTO ingestion_runs (folder_path, files_count, rows_count, ingested_at) "
      "VALUES (?1, ?2, ?3, ?4)",
      {folder_path, std::int64_t{files_count}, static_cast<std::int64_t>(rows.size()), timestamp});
  record_run_outcomes(*db, outcomes);
  tx.commit();
  return static_cast<int>(rows.size());
}

// De-duplicates, runs the in-run schema upkeep, and stores with the outcome of every file.
int dedupe_and_store(std::vector<Candidate>& candidates, std::string_view source_kind,
                     std::string_view run_kind, const std::string& folder_path, int files_count,
                     const SkipList& skipped) {
  std::vector<std::vector<PreparedRecord>> files;
  files.reserve(candidates.size());
  for (Candidate& c : candidates) files.push_back(std::move(c.prepared));
  const std::vector<MappedRecord> rows = dedupe_prepared(std::move(files));
  storage::ensure_required_columns();
  const std::string timestamp = normalise::utc_timestamp();
  const RunOutcomes outcomes{std::string(run_kind), folder_path, timestamp,
                             static_cast<long long>(rows.size()),
                             run_outcomes(skipped, candidates, rows, true)};
  return store_run(rows, candidates, source_kind, folder_path, files_count, timestamp, outcomes);
}

bool is_folder(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(platform::path_from_utf8(path), ec);
}

constexpr unsigned kMaxHashThreads = 8;

// Every file's digest, or its failure. A fixed folder is hashed whole on every page load, so
// the files are shared out among a few threads (each file is one thread's alone).
void hash_on_disk(std::vector<Candidate>& files) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      Candidate& c = files[i];
      try {
        c.digest = sha256_for_file_path(c.path);
      } catch (const std::exception& e) {
        fail(c, describe(e));
      }
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto threads = static_cast<std::size_t>(std::min(kMaxHashThreads, cores)) - 1;
  std::vector<std::future<void>> helpers;
  for (std::size_t t = 0; t < std::min(threads, files.size() / 16); ++t) {
    helpers.push_back(std::async(std::launch::async, work));
  }
  work();
  for (auto& helper : helpers) helper.get();
}

void archive_from_path(Candidate& c) { c.archived_copy = archive_pdf_from_path(c.path, c.name); }

// Files of the fixed folder that may still be being written are left for a later load: not
// hashed, read or registered. Returns how many were left.
int drop_files_being_written(std::vector<Candidate>& files, SkipList& skipped) {
  const auto now = fs::file_time_type::clock::now();
  const auto before = files.size();
  for (Candidate& c : files) c.state = file_state(c.path);
  std::erase_if(files, [&](const Candidate& c) {
    if (!c.state || !recently_modified(*c.state, now)) return false;
    skip(skipped, c, Outcome::still_being_written, "modified moments ago");
    return true;
  });
  return static_cast<int>(before - files.size());
}

// A file whose size or time changed while the run read it (or that went away) is left for a
// later load, and the archive copy this run made of it is removed: it may hold half a file.
int drop_files_changed_while_read(std::vector<Candidate>& files, SkipList& skipped) {
  const auto before = files.size();
  std::erase_if(files, [&](const Candidate& c) {
    if (!c.state) return false;  // could not be looked at before either: its failure is reported
    const std::optional<FileState> now = file_state(c.path);
    if (now && *now == *c.state) return false;
    if (c.archived_copy) {
      std::error_code ec;
      fs::remove(*c.archived_copy, ec);
    }
    skip(skipped, c, Outcome::still_being_written,
         now ? "changed while it was read" : "gone while it was read");
    return true;
  });
  return static_cast<int>(before - files.size());
}

std::ifstream open_upload(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("cannot open the uploaded file");
  return in;
}

std::string skip_sentences(int known_dropped, int batch_duplicates) {
  std::string out;
  if (known_dropped > 0)
    out += " Skipped " + std::to_string(known_dropped) + " file(s) already ingested earlier.";
  if (batch_duplicates > 0)
    out += " Skipped " + std::to_string(batch_duplicates) + " duplicate files selected in the same batch.";
  return out;
}

}  // namespace

void set_auto_run_after_read_hook(std::function<void()> hook) { after_read_hook() = std::move(hook); }

std::string normal_folder_path(std::string_view folder_path) {
  const fs::path given = platform::path_from_utf8(folder_path);
  const fs::path folded = given.lexically_normal();
  // Folding ".." in the text is right only when no symbolic link comes before it: then the
  // folded path names the same folder. Otherwise the folder read is the real path.
  if (std::any_of(given.begin(), given.end(), [](const fs::path& part) { return part == ".."; })) {
    std::error_code real_error, folded_error;
    const fs::path real = fs::canonical(given, real_error);
    if (!real_error && fs::canonical(folded, folded_error) != real) return platform::utf8_of(real);
  }
  std::string out = platform::utf8_of(folded);
  while (out.size() > 1 && (out.back() == '/' || out.back() == fs::path::preferred_separator)) out.pop_back();
  return out.empty() ? "." : out;
}

IngestResult ingest_pdf_folder(std::string_view folder_path, bool allow_duplicates) {
  const auto lock = hold_ingestion_lock();
  storage::init_dynamic_schema();
  const std::string given(folder_path);
  if (!is_folder(folder_path)) return {false, "Folder not found: " + given, 0, 0};
  std::vector<Candidate> candidates = qualifying_files(platform::path_from_utf8(folder_path));
  if (candidates.empty()) return {.message = "No PDF files found in: " + given, .no_pdf_files = true};

  const std::string normal_path = normal_folder_path(folder_path);
  SkipList skipped;
  hash_on_disk(candidates);
  const int batch_duplicates = drop_batch_duplicates(candidates, skipped);
  const int known = handle_known_duplicates(candidates, allow_duplicates, skipped);
  const int known_dropped = allow_duplicates ? 0 : known;
  if (candidates.empty()) {
    record_unstored_run("folder", normal_path, skipped, candidates);
    return {true, "No new PDF files to ingest. All selected files were already ingested earlier.", 0, 0};
  }

  archive_and_read(candidates, archive_from_path);
  const std::vector<std::string> failed = failures_of(candidates);
  const int files = static_cast<int>(candidates.size());
  if (!any_records(candidates)) {
    record_unstored_run("folder", normal_path, skipped, candidates);
    std::string message = "PDF files were found, but no table rows could be extracted.";
    if (!failed.empty()) message += " Failed file(s): " + first_failures(failed);
    return {false, message, files, 0};
  }
  const int rows = dedupe_and_store(candidates, "folder", "folder", normal_path, files, skipped);
  std::string message =
      "Ingested " + std::to_string(rows) + " rows from " + std::to_string(files) + " PDF files.";
  message += skip_sentences(known_dropped, batch_duplicates);
  if (!failed.empty()) message += " Failed to parse " + std::to_string(failed.size()) + " file(s).";
  return {true, message, files, rows};
}

IngestResult ingest_pdf_uploads(const std::vector<Upload>& uploaded_files, bool allow_duplicates) {
  const auto lock = hold_ingestion_lock();
  storage::init_dynamic_schema();
  std::vector<Candidate> candidates;
  for (const Upload& upload : uploaded_files) {
    const std::string trimmed = normalise::trim(upload.filename);
    if (trimmed.empty() || !base::ends_with_ignoring_ascii_case(trimmed, ".pdf")) continue;
    std::optional<std::string> name = pdf_folders::stored_name(upload.filename);
    if (!name) continue;
    Candidate c;
    c.path = upload.path;
    c.name = std::move(*name);
    c.order = candidates.size();
    candidates.push_back(std::move(c));
  }
  if (candidates.empty()) return {.message = "No valid PDF files selected.", .no_pdf_files = true};

  for (Candidate& c : candidates) {
    std::ifstream in = open_upload(c.path);
    c.digest = sha256_for_stream(in);
  }
  SkipList skipped;
  const int batch_duplicates = drop_batch_duplicates(candidates, skipped);
  const int known = handle_known_duplicates(candidates, allow_duplicates, skipped);
  const int known_dropped = allow_duplicates ? 0 : known;
  if (candidates.empty()) {
    record_unstored_run("upload", "uploaded_files", skipped, candidates);
    return {true, "No new PDF files to ingest. All uploaded files were already ingested earlier.", 0, 0};
  }

  archive_and_read(candidates, [](Candidate& c) {
    std::ifstream in = open_upload(c.path);
    archive_pdf_from_upload(in, c.name);
  });
  const std::vector<std::string> failed = failures_of(candidates);
  const int files = static_cast<int>(candidates.size());
  if (!any_records(candidates)) {
    record_unstored_run("upload", "uploaded_files", skipped, candidates);
    std::string message = "Files were selected, but no table rows could be extracted.";
    if (!failed.empty()) message += " Failed file(s): " + first_failures(failed);
    return {false, message, files, 0};
  }
  const int rows = dedupe_and_store(candidates, "upload", "upload", "uploaded_files", files, skipped);
  std::string message =
      "Ingested " + std::to_string(rows) + " rows from " + std::to_string(files) + " uploaded PDF files.";
  message += skip_sentences(known_dropped, batch_duplicates);
  if (!failed.empty()) message += " Failed to parse " + std::to_string(failed.size()) + " file(s).";
  return {true, message, files, rows};
}

AutoIngestResult auto_ingest_new_from_fixed_folder(std::string_view folder_path,
                                                   std::optional<std::chrono::milliseconds> lock_wait) {
  const IngestionLock lock = lock_wait ? try_hold_ingestion_lock(*lock_wait) : hold_ingestion_lock();
  if (!lock.owns_lock()) {
    AutoIngestResult busy;
    busy.run_in_progress = true;
    return busy;
  }
  storage::init_dynamic_schema();
  if (!is_folder(folder_path)) return {};
  std::vector<Candidate> files = qualifying_files(platform::path_from_utf8(folder_path));
  if (files.empty()) return {};

  // The outcomes of this run are recorded when it had anything to tell: new files, or files
  // left for later; a load that finds only known files leaves the latest list as it is.
  const std::string normal_path = normal_folder_path(folder_path);
  SkipList skipped;
  const int left_for_later = drop_files_being_written(files, skipped);
  if (files.empty()) {
    record_unstored_run("automatic", normal_path, skipped, files);
    return {};
  }

  hash_on_disk(files);
  const std::unordered_set<std::string> known = get_known_hashes(digests_of(files));
  // A file that could not be hashed is not known either: it is tried, and reported, again.
  std::erase_if(files, [&](const Candidate& c) {
    if (c.digest.empty() || known.count(c.digest) == 0) return false;
    skip(skipped, c, Outcome::already_ingested);
    return true;
  });
  if (files.empty()) {
    if (left_for_later > 0) record_unstored_run("automatic", normal_path, skipped, files);
    return {};
  }

  archive_and_read(files, archive_from_path);
  if (after_read_hook()) after_read_hook()();
  drop_files_changed_while_read(files, skipped);
  if (files.empty()) {
    record_unstored_run("automatic", normal_path, skipped, files);
    return {};
  }
  const std::vector<std::string> failed = failures_of(files);
  AutoIngestResult result;
  result.new_files = static_cast<int>(files.size());
  result.failed = static_cast<int>(failed.size());
  const std::string failure_sentence = failed.empty() ? std::string()
                                                      : " Failed to parse " + std::to_string(failed.size()) +
                                                            " file(s): " + first_failures(failed);
  if (!any_records(files)) {
    record_unstored_run("automatic", normal_path, skipped, files);
    result.message = std::to_string(result.new_files) +
                     " new file(s) found but no table rows could be extracted." + failure_sentence;
    return result;
  }
  result.new_rows = dedupe_and_store(files, "folder", "automatic", normal_path, result.new_files, skipped);
  result.message = "Auto-ingested " + std::to_string(result.new_rows) + " rows from " +
                   std::to_string(result.new_files) + " new file(s) in fixed folder." + failure_sentence;
  return result;
}

}  // namespace kav::ingest
