#pragma once
// The check of one source file: its archived PDF read again with the reader and rules of the
// runs (nothing is written), every row of every found table with what became of it, the
// rows stored from the file matched to the rows read, and the checks of the file against
// itself and against the other stored files. One call reads one file; thread-safe.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ingest/run_outcomes.hpp"
#include "app/ingest/voucher_reading.hpp"

namespace kav::source_check {

// Whether the PDF named `source_file` may be shown: a file the system read (stored rows, a
// registry entry, or a file named by a kept run's outcomes). The path of the file to show,
// found as the viewer finds it; nothing otherwise.
std::optional<std::filesystem::path> find_shown_pdf(std::string_view source_file);

// What became of one row of a found table.
enum class RowFate {
  title,       // a heading above the header row
  header,      // the header row
  stored,      // an item row, stored (stored_id)
  not_stored,  // an item row the database does not hold for this file
  not_item,    // no item line (why)
  duplicate,   // repeats an earlier item row of the file (why names it)
  not_read,    // its table gave no records (why)
};
// The page's class name of a fate ("stored", "not-item", ...).
std::string_view fate_key(RowFate fate);

struct CheckedRow {
  std::string label;               // "p1 t1 r3": page, table, row with text
  std::size_t grid_row = 0;        // its row in the found table
  std::vector<std::string> cells;  // as read, cleaned
  RowFate fate = RowFate::not_read;
  std::string why;                     // for every fate but stored
  std::optional<long long> stored_id;  // for stored rows
  bool printed_total = false;          // the voucher's totals row
  std::optional<std::size_t> record;   // index in the reading's records
};

struct CheckedTable {
  std::size_t index = 0;  // among the page's found tables (and its layout tables)
  std::vector<CheckedRow> rows;
  std::string not_read_because;
};

struct CheckedPage {
  int number = 0;
  const ingest::PageReading* reading = nullptr;  // frame, layout, context
  std::vector<CheckedTable> tables;
};

// A stored row of the file that the reading did not give.
struct UnmatchedStoredRow {
  long long id = 0;
  int page = 0;
  std::string s_no, medicine_name, cost;
};

// An item row whose cost differs from quantity x rate by more than COST_TOLERANCE.
struct CostGap {
  std::string label;
  std::optional<long long> stored_id;
  std::string medicine_name;
  double quantity = 0, rate = 0, cost = 0;
};
inline constexpr double COST_TOLERANCE = 1.0;

// An issue number of the file that rows of other source files also carry.
struct SharedIssueNumber {
  std::string issue_number;
  std::vector<std::string> other_files;  // by name
};

struct SourceCheck {
  std::string source_file;
  std::filesystem::path pdf_path;  // the file that was read
  bool from_archive = false;       // the archive copy (else the fixed folder or pdf_input)
  // The file under that name is not the one stored: its content differs from every
  // registered file of that name.
  bool content_differs = false;
  ingest::VoucherReading reading;
  std::vector<CheckedPage> pages;
  std::optional<ingest::NamedOutcome> outcome;  // its latest recorded outcome

  long long stored_rows = 0;                        // rows the database holds for the file
  double stored_cost = 0;                           // the sum of their cost column
  std::size_t read_item_rows = 0;                   // item rows the reading gives (first of each repeat)
  double read_cost = 0;                             // the sum of their costs
  std::vector<UnmatchedStoredRow> stored_not_read;  // stored rows the reading does not give
  std::size_t read_not_stored = 0;                  // item rows read that are not stored
  std::vector<CostGap> cost_gaps;
  std::vector<SharedIssueNumber> shared_issue_numbers;
  // Whether the rows in the database are exactly the rows a reading gives.
  bool matches_database() const { return stored_not_read.empty() && read_not_stored == 0; }
};

// Reads and checks `source_file`, found at `pdf_path` (see find_shown_pdf), within `limits`.
SourceCheck check_source_file(std::string_view source_file, const std::filesystem::path& pdf_path,
                              const pdf::ReadLimits& limits = {});

}  // namespace kav::source_check
