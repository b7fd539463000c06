#pragma once
// Reads the PDFs of one run on several threads (one Document, hence one MuPDF context,
// per file at a time on each thread); results come back in job order, so a run stores
// exactly what a reading one after another would store. Thread-safe.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ingest/extraction.hpp"
#include "app/ingest/mapping.hpp"

namespace kav::ingest {

struct ReadJob {
  std::filesystem::path path;
  std::string source_name;
};

struct ReadOutcome {
  std::size_t record_count = 0;          // records the file gave, item rows or not
  ExtractionSummary summary;             // what the file held
  std::optional<double> printed_total;   // the amount of its totals row
  std::vector<PreparedRecord> prepared;  // its item rows, mapped, with their keys
  std::optional<std::string> error;      // the failure's description when the file could not be read
  bool damaged = false;                  // the reader lost content of the file: nothing of it is used
  bool retry_later = false;              // it failed on the run's shared memory budget
};

// Number of reading threads: 0 (the default) means one per core. The program keeps the
// default; tests and the ingestion benchmark set it.
void set_reader_threads(unsigned threads);
unsigned reader_threads();

// Reads and maps every file: one outcome per job, in job order. A failure of one file is
// caught for that file alone. All readers of one call share one memory budget (the default
// of the PDF reader), and each document has the reader's time budget.
std::vector<ReadOutcome> read_pdfs(const std::vector<ReadJob>& jobs);

}  // namespace kav::ingest
