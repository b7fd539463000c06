/*
 * Builds the list of source files with row counts, latest ingestion time and distinct and
 * first-seen item names, and sums issued cost per file. The listing scans the stored rows in id
 * ranges, merges the partial results, removes repeated names, counts new names from the oldest
 * file on, sorts newest first, then adds registered files without rows and looks each file up on
 * disk. The order matters because name lists are matched to files by position until the sort. The
 * issue totals are a separate path that works on row texts handed in by the caller.
 */
#include "app/analysis/source_files.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "app/analysis/amount_limit.hpp"
#include "app/analysis/row_stream.hpp"
#include "app/analysis/service_charge.hpp"
#include "app/analysis/text_hash.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/normalise/numbers.hpp"
#include "app/normalise/unicode.hpp"
#include "app/pdf_folders/folders.hpp"
#include "app/platform/path_text.hpp"
#include "app/storage/db.hpp"
#include "app/storage/parallel_scan.hpp"
#include "base/ascii.hpp"

namespace kav::analysis {

// Leaves out in_fixed_folder, which the listing also sets, so readers of the JSON do not get that
// flag.
nlohmann::ordered_json to_json(const SourceFileEntry& e) {
  return {{"source_file", e.source_file},
          {"row_count", e.row_count},
          {"last_ingested_at", e.last_ingested_at},
          {"view_available", e.view_available},
          {"drug_distinct_count", e.drug_distinct_count},
          {"surgical_distinct_count", e.surgical_distinct_count},
          {"new_drug_count", e.new_drug_count},
          {"new_surgical_count", e.new_surgical_count}};
}

namespace {

// Item names by number: a file keeps the numbers of its names (a few hundred distinct names
// recur across thousands of files, so each is stored once).
struct NameIds {
  TextMap<std::uint32_t> ids;
  // The pointers hold only while the keys of `ids` stay in place. A copy of this struct would
  // still point into the map of the original, so move it instead.
  std::vector<const std::string*> names;  // by id, pointing into `ids`

  // A new name gets the current size of `names` as its number. Numbers therefore run from 0
  // without gaps, and `names[id]` and the seen flags of the listing can be indexed by them.
  std::uint32_t id_of(std::string_view name) {
    auto it = ids.find(name);
    if (it == ids.end()) {
      it = ids.emplace(std::string(name), static_cast<std::uint32_t>(names.size())).first;
      names.push_back(&it->first);
    }
    return it->second;
  }
};

// Per file of one row-id range: its count, latest time and the numbers of its drug and
// surgical names (blank-trimmed name; category blank-trimmed, ASCII upper-cased), each
// list with repeats until `finish`.
struct FileTotals {
  // `entries`, `drugs` and `surgical` run in parallel: position i is the same file in each, and
  // `index` gives that position by file name. Reordering one alone would give files the names of
  // others.
  std::vector<SourceFileEntry> entries;
  std::vector<std::vector<std::uint32_t>> drugs, surgical;
  TextMap<std::size_t> index;
  NameIds names;

  // Gives the file's position, adding an empty entry and two empty name lists on first sight.
  // Adding can reallocate `entries`, so take a reference to an entry only after this call.
  std::size_t entry_of(std::string_view file) {
    auto it = index.find(file);
    if (it == index.end()) {
      it = index.emplace(std::string(file), entries.size()).first;
      SourceFileEntry e;
      e.source_file = std::string(file);
      entries.push_back(std::move(e));
      drugs.emplace_back();
      surgical.emplace_back();
    }
    return it->second;
  }

  // Name numbers are local to each part, so the other part's are translated first: if "Gauze" is 0
  // there and 5 here, each 0 in its lists is appended as 5. Lists may hold repeats afterwards, so
  // `finish` must come after the last merge.
  void merge(FileTotals&& other) {
    std::vector<std::uint32_t> ours_of(other.names.names.size());
    for (std::size_t id = 0; id < ours_of.size(); ++id) ours_of[id] = names.id_of(*other.names.names[id]);
    auto add = [&](std::vector<std::uint32_t>& to, const std::vector<std::uint32_t>& from) {
      for (const std::uint32_t id : from) to.push_back(ours_of[id]);
    };
    for (std::size_t i = 0; i < other.entries.size(); ++i) {
      SourceFileEntry& theirs = other.entries[i];
      const std::size_t at = entry_of(theirs.source_file);
      SourceFileEntry& ours = entries[at];
      // A count of 0 marks an entry that `entry_of` has just created, whose time is not yet set.
      // The test therefore has to come before the counts are added. Times are compared as text.
      if (ours.row_count == 0 || theirs.last_ingested_at > ours.last_ingested_at) {
        ours.last_ingested_at = std::move(theirs.last_ingested_at);
      }
      ours.row_count += theirs.row_count;
      add(drugs[at], other.drugs[i]);
      add(surgical[at], other.surgical[i]);
    }
  }

  // Each file's name lists without repeats.
  void finish() {
    // `unique` drops only neighbouring repeats, hence the sort: 5, 2, 5 becomes 2, 5. The list
    // sizes are then the distinct counts.
    for (auto* lists : {&drugs, &surgical}) {
      for (auto& ids : *lists) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      }
    }
  }
};

constexpr std::int64_t kRowsPerPart = 25000;
constexpr std::int64_t kMaxParts = 4;

// `sql` ends with a row-id range "id BETWEEN ? AND ?" after the bound values of `params`.
FileTotals scan_files(const std::string& sql, storage::Params params, std::int64_t from, std::int64_t to) {
  // The bounds go last and in this order to match the two closing placeholders. `params` is a
  // copy, so parts running side by side do not append to a shared list.
  params.emplace_back(from);
  params.emplace_back(to);
  FileTotals totals;
  auto db = storage::open_read_connection();
  RowStream rows(*db, sql, params);
  std::string last_file;
  std::size_t current = 0;
  bool have_current = false;
  while (rows.next()) {
    const std::string_view file = rows.text(0);
    // Consecutive rows of one file skip the map lookup. The flag is needed because an empty file
    // name would equal the initial `last_file`, and the name is copied because the view ends with
    // the next step.
    if (!have_current || file != last_file) {
      current = totals.entry_of(file);
      last_file.assign(file);
      have_current = true;
    }
    SourceFileEntry& e = totals.entries[current];
    // Counted before the name is looked at, so rows with a null or blank name still add to the
    // file's row count.
    ++e.row_count;
    const std::string_view at = rows.text(1);
    if (e.row_count == 1 || at > std::string_view(e.last_ingested_at)) e.last_ingested_at.assign(at);
    const std::optional<std::string_view> name = rows.text_or_null(3);
    if (!name) continue;
    const std::string_view trimmed = trim_blanks(*name);
    if (trimmed.empty()) continue;
    const std::string_view category = trim_blanks(rows.text(2));
    // Names under another category go into neither list.
    if (base::equals_ignoring_ascii_case(category, "DRUG"))
      totals.drugs[current].push_back(totals.names.id_of(trimmed));
    else if (base::equals_ignoring_ascii_case(category, "SURGICAL"))
      totals.surgical[current].push_back(totals.names.id_of(trimmed));
  }
  return totals;
}

}  // namespace

namespace {

// Registered files that gave no rows at all (a scan, a voucher whose header is unknown):
// listed with 0 rows in every scope, by their registry time, so that they can be viewed and
// deleted. `scoped`: the entries hold one fiscal year's files only.
void add_files_without_rows(std::vector<SourceFileEntry>& entries, bool scoped) {
  std::unordered_set<std::string> listed;
  for (const auto& e : entries) listed.insert(e.source_file);
  std::vector<SourceFileEntry> extra;
  for (const storage::Row& r :
       storage::query("SELECT file_name, MAX(last_ingested_at) FROM ingested_file_registry GROUP BY "
                      "file_name ORDER BY file_name")) {
    if (listed.count(r.text(0)) == 0) extra.push_back(SourceFileEntry{r.text(0), 0, r.text(1)});
  }
  // With nothing to add, the entries keep the order the caller gave them and the second query is
  // spared.
  if (extra.empty()) return;
  if (scoped) {
    // Names with rows in other years are not files without rows.
    std::unordered_set<std::string> with_rows;
    // Only needed for one year: a file with rows solely in another year is missing from the
    // entries but does have rows. Without a year, the entries already cover every file in the
    // table.
    for (const storage::Row& r : storage::query("SELECT DISTINCT source_file FROM pdf_records"))
      with_rows.insert(r.text(0));
    std::erase_if(extra, [&](const SourceFileEntry& e) { return with_rows.count(e.source_file) > 0; });
  }
  entries.insert(entries.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  std::sort(entries.begin(), entries.end(), [](const SourceFileEntry& a, const SourceFileEntry& b) {
    if (a.last_ingested_at != b.last_ingested_at) return a.last_ingested_at > b.last_ingested_at;
    return a.source_file < b.source_file;
  });
}

}  // namespace

std::vector<SourceFileEntry> list_ingested_source_files(std::string_view fiscal_year,
                                                        std::string_view fixed_pdf_folder) {
  // If the year normalises to an empty text, the condition is left out and rows of all years
  // count.
  const std::string fy = normalise::normalize_fiscal_year_text(fiscal_year);
  std::string sql =
      "SELECT \"source_file\", \"ingested_at\", \"category\", \"medicine_name\" FROM pdf_records WHERE ";
  storage::Params params;
  if (!fy.empty()) {
    sql += "TRIM(COALESCE(\"fiscal_year\", '')) = ? AND ";
    params.push_back(fy);
  }
  sql += "id BETWEEN ? AND ?";

  // One pass over the considered rows; a large table in row-id ranges side by side, each on
  // its own connection, merged per file (counts add up, the latest time wins, names unite).
  FileTotals totals = storage::merged_scan(
      kRowsPerPart, kMaxParts,
      [&](storage::IdRange range) { return scan_files(sql, params, range.from, range.to); }, FileTotals{});
  totals.finish();
  std::vector<SourceFileEntry>& entries = totals.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].drug_distinct_count = static_cast<long long>(totals.drugs[i].size());
    entries[i].surgical_distinct_count = static_cast<long long>(totals.surgical[i].size());
  }

  // Newness: oldest file first (the listing's order reversed: time ascending, ties by name).
  std::vector<std::size_t> order(entries.size());
  // Positions are sorted instead of the entries, which must stay aligned with the name lists until
  // the new names are counted.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (entries[a].last_ingested_at != entries[b].last_ingested_at)
      return entries[a].last_ingested_at < entries[b].last_ingested_at;
    return entries[a].source_file < entries[b].source_file;
  });
  std::vector<bool> seen_drugs(totals.names.names.size()), seen_surgical(totals.names.names.size());
  // Counts the names not seen in an older file and marks them. If the oldest file has Gauze and
  // Cotton and the next has Cotton and Bandage, they give 2 and 1. Only scanned rows matter, so
  // under a fiscal year a name can be new although an earlier year had it.
  auto count_new = [](const std::vector<std::uint32_t>& ids, std::vector<bool>& seen) {
    long long fresh = 0;
    for (const std::uint32_t id : ids) {
      if (!seen[id]) {
        seen[id] = true;
        ++fresh;
      }
    }
    return fresh;
  };
  for (std::size_t i : order) {
    entries[i].new_drug_count = count_new(totals.drugs[i], seen_drugs);
    entries[i].new_surgical_count = count_new(totals.surgical[i], seen_surgical);
  }

  // The listing: newest first, ties by name (names are unique, so the order is total).
  std::sort(entries.begin(), entries.end(), [](const SourceFileEntry& a, const SourceFileEntry& b) {
    if (a.last_ingested_at != b.last_ingested_at) return a.last_ingested_at > b.last_ingested_at;
    return a.source_file < b.source_file;
  });

  add_files_without_rows(entries, !fy.empty());
  // Runs after the files without rows are added, so that they get both flags too.
  for (auto& e : entries) {
    e.view_available = pdf_folders::resolve_source_file_path(e.source_file, fixed_pdf_folder).has_value();
    e.in_fixed_folder = in_fixed_folder(fixed_pdf_folder, e.source_file);
  }
  return entries;
}

// A file known only to the registry counts as stored as well. Both subqueries share the one bound
// name through ?1.
bool is_stored_source_file(std::string_view name) {
  const storage::Rows rows = storage::query(
      "SELECT EXISTS (SELECT 1 FROM pdf_records WHERE \"source_file\" = ?1) "
      "OR EXISTS (SELECT 1 FROM ingested_file_registry WHERE \"file_name\" = ?1)",
      {std::string(name)});
  return !rows.empty() && rows[0].integer(0) != 0;
}

// Looks only directly in the folder: a name with a slash gives false without touching the disk.
// With the error code, a missing or unreadable file gives false instead of an exception.
bool in_fixed_folder(std::string_view fixed_pdf_folder, std::string_view source_file) {
  if (fixed_pdf_folder.empty() || source_file.empty() || source_file.find('/') != std::string_view::npos)
    return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(
      platform::path_from_utf8(fixed_pdf_folder) / platform::path_from_utf8(source_file), ec);
}

int pdf_files_in_fixed_folder(std::string_view fixed_pdf_folder) {
  if (fixed_pdf_folder.empty()) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::path_from_utf8(fixed_pdf_folder), ec);
  // A folder that is missing or cannot be opened counts as holding no files.
  if (ec) return 0;
  int count = 0;
  for (const auto& entry : it) {
    const std::string name = normalise::to_lower(platform::utf8_of(entry.path().filename()));
    // The lower-cased name lets "A.PDF" count, the length test leaves out a file named just
    // ".pdf", and directories are not counted. Subfolders are not entered.
    if (name.size() > 4 && name.ends_with(".pdf") && entry.is_regular_file(ec)) ++count;
  }
  return count;
}

std::map<std::string, IssueTotals> build_source_file_issue_totals(const std::vector<RowAmounts>& rows) {
  std::map<std::string, IssueTotals> totals;
  for (const auto& r : rows) {
    const std::string name = normalise::trim(r.source_file);
    if (name.empty()) continue;
    const double qty = countable(normalise::parse_number(r.issue_qty));
    const double rate = countable(normalise::parse_number(r.rate_per_unit));
    const double cost = countable(normalise::parse_number(r.cost));
    double line = 0;
    // A positive cost wins; otherwise quantity times rate stands in when both are positive. Cost
    // 0, quantity 10 and rate 5.5 give a line of 55, and if that is the file's only line, a tax of
    // 3.85 and a total of 58.85.
    if (cost > 0)
      line = cost;
    else if (qty > 0 && rate > 0)
      line = qty * rate;
    // The map entry is created here, so a file without any positive line is absent from the result
    // instead of showing zeros.
    if (line > 0) totals[name].subtotal += line;
  }
  for (auto& [name, t] : totals) {
    t.tax = t.subtotal * SERVICE_CHARGE_RATE;
    t.total_with_tax = t.subtotal * SERVICE_CHARGE_FACTOR;
  }
  return totals;
}

std::map<std::string, IssueTotals> build_source_file_issue_totals(const RowListing& listing) {
  auto text = [&](const ListedRow& row, std::string_view column) {
    // A column the listing does not give and a null value both become an empty text.
    const auto* v = listing.value(row, column);
    return v && *v ? **v : std::string();
  };
  std::vector<RowAmounts> amounts;
  amounts.reserve(listing.rows.size());
  for (const auto& row : listing.rows)
    amounts.push_back(
        {row.source_file, text(row, "issue_qty"), text(row, "rate_per_unit"), text(row, "cost")});
  return build_source_file_issue_totals(amounts);
}

nlohmann::ordered_json to_json(const std::map<std::string, IssueTotals>& totals) {
  // Starts as an object so that no totals serialise as {} and not as null.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, t] : totals)
    out[name] = {{"subtotal", t.subtotal}, {"tax", t.tax}, {"total_with_tax", t.total_with_tax}};
  return out;
}

}  // namespace kav::analysis
