#pragma once
// The ingested source files: per-file summary with new-item counts, per-file issue totals
// of listed rows, and the actions on one file or on all data.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/analysis/listing.hpp"

namespace kav::analysis {

struct SourceFileEntry {
  std::string source_file;
  long long row_count = 0;
  std::string last_ingested_at;
  bool view_available = false;
  long long drug_distinct_count = 0;
  long long surgical_distinct_count = 0;
  long long new_drug_count = 0;
  long long new_surgical_count = 0;
  bool in_fixed_folder = false;  // still in the fixed folder: read again once its data is deleted
};
nlohmann::ordered_json to_json(const SourceFileEntry& entry);

// One entry per source file among the rows of `fiscal_year` (all rows when it does not
// normalise), newest first; names count as new when no file ingested before holds them.
std::vector<SourceFileEntry> list_ingested_source_files(std::string_view fiscal_year = "",
                                                        std::string_view fixed_pdf_folder = "");

// True when `name` is the source_file of stored rows or the file name of a registry entry:
// a file the system read, whose PDF may be shown.
bool is_stored_source_file(std::string_view name);

// True when `fixed_pdf_folder` (not empty: automatic reading is on) holds a regular file
// named `source_file`, which the next page load reads again once its data is deleted.
bool in_fixed_folder(std::string_view fixed_pdf_folder, std::string_view source_file);
// The PDF files (*.pdf, any case) directly in `fixed_pdf_folder`; 0 when it is off or missing.
int pdf_files_in_fixed_folder(std::string_view fixed_pdf_folder);

struct IssueTotals {
  double subtotal = 0;
  double tax = 0;
  double total_with_tax = 0;
};
// The amounts of one listed row that the totals need.
struct RowAmounts {
  std::string source_file;
  std::string issue_qty;
  std::string rate_per_unit;
  std::string cost;
};
// Per file: the sum of positive line totals (cost, else qty x rate), its 7 % tax and total.
// Files whose rows all have line total 0 have no entry.
std::map<std::string, IssueTotals> build_source_file_issue_totals(const std::vector<RowAmounts>& rows);
// The same over the rows of a listing.
std::map<std::string, IssueTotals> build_source_file_issue_totals(const RowListing& listing);
nlohmann::ordered_json to_json(const std::map<std::string, IssueTotals>& totals);

}  // namespace kav::analysis
