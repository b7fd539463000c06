/*
 * Reads a source PDF again and compares it, row by row, with what the database holds under its
 * name. A name first has to pass find_shown_pdf, which gives a path only for files known from
 * stored rows or a run. check_source_file then queues the stored rows by key, lets each kept item
 * row of the new reading take the oldest match, and reports what is left over on either side.
 * Costs that do not fit quantity and rate, and issue numbers shared with other files, are gathered
 * along the way. The helpers only query the database, and nothing here writes to it.
 */
#include "app/source_check/source_check.hpp"

#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "app/analysis/source_files.hpp"
#include "app/ingest/file_digest.hpp"
#include "app/ingest/mapping.hpp"
#include "app/normalise/numbers.hpp"
#include "app/normalise/unicode.hpp"
#include "app/pdf_folders/base_name.hpp"
#include "app/pdf_folders/folders.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/db.hpp"
#include "app/storage/settings.hpp"

namespace kav::source_check {

namespace nz = kav::normalise;
namespace fs = std::filesystem;

namespace {

// These index both FIXED_DATA_COLUMNS and the mapped values of a row, which share one order. The
// assert below stops the build if a column used here lies at 14 or beyond.
constexpr std::size_t S_NO = storage::fixed_column_index("s_no");
constexpr std::size_t MEDICINE_NAME = storage::fixed_column_index("medicine_name");
constexpr std::size_t ISSUE_QTY = storage::fixed_column_index("issue_qty");
constexpr std::size_t RATE = storage::fixed_column_index("rate_per_unit");
constexpr std::size_t COST = storage::fixed_column_index("cost");
constexpr std::size_t ISSUE_NUMBER = storage::fixed_column_index("issue_number");
static_assert(S_NO < 14 && MEDICINE_NAME < 14 && ISSUE_QTY < 14 && RATE < 14 && COST < 14 &&
              ISSUE_NUMBER < 14);

// SQLite allows at most 999 parameters in older builds; stay well below.
constexpr std::size_t kParamsPerQuery = 500;

// One pdf_records row, with its fixed columns as text in the order of FIXED_DATA_COLUMNS, so that
// it can be keyed like a row just read.
struct StoredRow {
  long long id = 0;
  int page = 0;
  ingest::Mapped values;
};

// The name must equal the stored source_file exactly. Ordering by id matters to the caller, which
// hands out equal rows oldest first.
std::vector<StoredRow> stored_rows_of(const std::string& source_file) {
  std::string sql = "SELECT id, source_page";
  for (std::string_view c : storage::FIXED_DATA_COLUMNS) sql += ", " + storage::quote_identifier(c);
  sql += " FROM pdf_records WHERE \"source_file\" = ?1 ORDER BY id";
  std::vector<StoredRow> out;
  for (const storage::Row& r : storage::query(sql, {source_file})) {
    StoredRow row;
    row.id = r.integer(0);
    row.page = static_cast<int>(r.integer(1));
    // Columns 0 and 1 are the id and the page, so fixed column i is result column i + 2.
    for (std::size_t i = 0; i < row.values.size(); ++i) row.values[i] = r.text(i + 2);
    out.push_back(std::move(row));
  }
  return out;
}

// The key under which a stored row and a row read again are the same row: the page and the
// values but the rate, which upkeep fills in from the cost where the voucher left it blank.
std::string match_key(int page, ingest::Mapped values) {
  // The values were passed by copy, so clearing the rate leaves the caller's row as it was. With
  // the page in front, equal values on pages 1 and 2 give different keys.
  values[RATE].clear();
  return std::to_string(page) + "|" + ingest::dedupe_key(values);
}

// Whether the file at `pdf_path` holds other bytes than every file registered under its name
// (false when none is registered, or when it cannot be hashed: the reading says why).
bool differs_from_registered_files(const std::string& source_file, const fs::path& pdf_path) {
  const storage::Rows hashes =
      storage::query("SELECT file_hash FROM ingested_file_registry WHERE \"file_name\" = ?1", {source_file});
  if (hashes.empty()) return false;
  std::string digest;
  try {
    digest = ingest::sha256_for_file_path(pdf_path);
  } catch (const std::exception&) {
    return false;  // the reading says what is wrong with the file
  }
  // One registered digest equal to the file's is enough, since a name may be registered more than
  // once.
  for (const storage::Row& h : hashes)
    if (h.text(0) == digest) return false;
  return true;
}

// A stored row of another file with the same values (the rate aside), as its id and file.
std::optional<std::pair<long long, std::string>> same_row_elsewhere(const std::string& source_file,
                                                                    const ingest::Mapped& values) {
  std::string sql = "SELECT id, source_file FROM pdf_records WHERE \"source_file\" <> ?1";
  storage::Params params{source_file};
  // The parameter number is taken after the value is added: ?1 is the file name, the first
  // compared column gets ?2, and skipping the rate leaves no gap in the numbering. IFNULL lets a
  // NULL column equal an empty value, which a plain comparison with NULL would never do.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i == RATE) continue;
    params.emplace_back(nz::trim(values[i]));
    sql += " AND TRIM(IFNULL(" + storage::quote_identifier(storage::FIXED_DATA_COLUMNS[i]) + ", '')) = ?" +
           std::to_string(params.size());
  }
  sql += " ORDER BY id LIMIT 1";
  const storage::Rows rows = storage::query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::make_pair(static_cast<long long>(rows[0].integer(0)), rows[0].text(1));
}

// Finds the other files that hold any of these issue numbers. The numbers must come in trimmed,
// because the SQL trims only the stored side. The result follows the order of the input, leaves
// out numbers no other file has, and lists each file once, sorted by name.
std::vector<SharedIssueNumber> shared_issue_numbers(const std::string& source_file,
                                                    const std::vector<std::string>& numbers) {
  std::map<std::string, std::set<std::string>> found;
  // 1200 numbers make three queries, of 500, 500 and 200, each with the file name as one more
  // parameter. No numbers means no query.
  for (std::size_t from = 0; from < numbers.size(); from += kParamsPerQuery) {
    const std::size_t to = std::min(numbers.size(), from + kParamsPerQuery);
    std::string sql =
        "SELECT DISTINCT TRIM(\"issue_number\"), \"source_file\" FROM pdf_records WHERE \"source_file\" <> "
        "?1 "
        "AND TRIM(\"issue_number\") IN (";
    storage::Params params{source_file};
    for (std::size_t i = from; i < to; ++i) {
      // A bare ? takes the number after the highest one used so far, so the list starts at ?2,
      // behind the file name.
      sql += i == from ? "?" : ", ?";
      params.emplace_back(numbers[i]);
    }
    sql += ")";
    for (const storage::Row& r : storage::query(sql, params)) found[r.text(0)].insert(r.text(1));
  }
  std::vector<SharedIssueNumber> out;
  for (const std::string& number : numbers)
    if (const auto at = found.find(number); at != found.end())
      out.push_back({number, std::vector<std::string>(at->second.begin(), at->second.end())});
  return out;
}

}  // namespace

// Gives each fate a fixed lowercase word. A value outside the enumeration falls through to
// "not-read". The views point to string literals, so they outlive the call.
std::string_view fate_key(RowFate fate) {
  switch (fate) {
    case RowFate::title:
      return "title";
    case RowFate::header:
      return "header";
    case RowFate::stored:
      return "stored";
    case RowFate::not_stored:
      return "not-stored";
    case RowFate::not_item:
      return "not-item";
    case RowFate::duplicate:
      return "duplicate";
    case RowFate::not_read:
      return "not-read";
  }
  return "not-read";
}

// Decides whether a requested name may be shown, and where its PDF is. The base name is taken
// first, and both the database checks and the folder search use that name, not the text of the
// request.
std::optional<fs::path> find_shown_pdf(std::string_view source_file) {
  const auto name = pdf_folders::base_name(nz::trim(source_file));
  if (!name || name->empty()) return std::nullopt;
  // A file without stored rows still passes if a run left an outcome for it. A name known to
  // neither ends here, before any folder is searched.
  if (!analysis::is_stored_source_file(*name) && !ingest::latest_outcome_of(*name)) return std::nullopt;
  const std::string fixed =
      storage::get_setting("fixed_pdf_folder", std::string(storage::DEFAULT_PDF_FOLDER)).value_or("");
  return pdf_folders::resolve_source_file_path(*name, fixed);
}

// Expects source_file to be the name as stored, since every query compares it exactly. The reading
// is kept in the result, because the checked pages point into it.
SourceCheck check_source_file(std::string_view source_file, const fs::path& pdf_path,
                              const pdf::ReadLimits& limits) {
  SourceCheck check;
  check.source_file = std::string(source_file);
  check.pdf_path = pdf_path;
  std::error_code ec;
  // With the error code overload, a folder that is missing or cannot be examined gives false
  // instead of an exception.
  check.from_archive = fs::equivalent(pdf_path.parent_path(), pdf_folders::get_archived_pdf_folder(), ec);
  check.content_differs = differs_from_registered_files(check.source_file, pdf_path);
  check.outcome = ingest::latest_outcome_of(check.source_file);
  check.reading = ingest::read_voucher(pdf_path, check.source_file, limits);
  const ingest::VoucherReading& reading = check.reading;

  // Every record's row label, for "repeats row ...".
  std::vector<std::string> record_label(reading.records.size());
  // Labels are collected in a pass of their own, so a duplicate can name the row it repeats
  // wherever that row stands. Record numbers count from the start of the page: with first_record
  // 12, a row holding record 3 labels record 15 of the file, for example as "p2 t1 r5".
  for (const ingest::PageReading& page : reading.pages) {
    const auto& readings = page.extraction.readings;
    for (std::size_t t = 0; t < readings.size(); ++t)
      for (std::size_t j = 0; j < readings[t].records.size(); ++j)
        if (readings[t].records[j] != ingest::TableReading::NO_RECORD)
          record_label[page.first_record + readings[t].records[j]] =
              "p" + std::to_string(page.extraction.number) + " t" + std::to_string(t + 1) + " r" +
              std::to_string(j + 1);
  }

  // Stored rows by the key a row read again must give, in the order they were stored.
  const std::vector<StoredRow> stored = stored_rows_of(check.source_file);
  check.stored_rows = static_cast<long long>(stored.size());
  // Each key holds a queue, because equal rows may be stored more than once. If ids 7 and 9 share
  // a key, the first row read takes 7, the next takes 9, and a third finds the queue empty and
  // counts as not stored.
  std::unordered_map<std::string, std::deque<std::size_t>> by_key;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    by_key[match_key(stored[i].page, stored[i].values)].push_back(i);
    check.stored_cost += nz::parse_number(stored[i].values[COST]);
  }
  // One flag per stored row, set when a row read again takes it. Those still 0 at the end were not
  // found by this reading.
  std::vector<char> matched(stored.size(), 0);

  for (const ingest::PageReading& page : reading.pages) {
    CheckedPage& out = check.pages.emplace_back();
    out.number = page.extraction.number;
    // Points into check.reading, so the pages there must stay in place while the checked page is
    // in use.
    out.reading = &page;
    const auto& readings = page.extraction.readings;
    for (std::size_t t = 0; t < readings.size(); ++t) {
      const ingest::TableReading& tr = readings[t];
      CheckedTable& table = out.tables.emplace_back();
      table.index = tr.table;
      table.not_read_because = tr.not_read_because;
      for (std::size_t j = 0; j < tr.cells.size(); ++j) {
        CheckedRow& row = table.rows.emplace_back();
        row.label =
            "p" + std::to_string(out.number) + " t" + std::to_string(t + 1) + " r" + std::to_string(j + 1);
        // rows, cells, roles and records of a table reading run in parallel: entry j of each
        // belongs to the same row.
        row.grid_row = tr.rows[j];
        row.cells = tr.cells[j];
        // Each continue goes on to the next row of the table, so only rows with the record role
        // get past the switch. The others have no record to look up.
        switch (tr.roles[j]) {
          case ingest::RowRole::title:
            row.fate = RowFate::title;
            row.why = "a heading above the header row";
            continue;
          case ingest::RowRole::header:
            row.fate = RowFate::header;
            row.why = "the header row";
            continue;
          case ingest::RowRole::not_read:
            row.fate = RowFate::not_read;
            row.why = tr.not_read_because;
            continue;
          case ingest::RowRole::record:
            break;
        }
        const std::size_t index = page.first_record + tr.records[j];
        row.record = index;
        // Set before the fate is decided, so the printed total is marked even when its row turns
        // out to be no item.
        row.printed_total = reading.printed_total_record == index;
        const ingest::RecordReading& record = reading.records[index];
        // Rows that are no items and repeated rows leave here, before the counts, so
        // read_item_rows and read_cost cover only the item rows that are kept.
        if (!record.why_not_item.empty()) {
          row.fate = RowFate::not_item;
          row.why = record.why_not_item;
          continue;
        }
        if (record.duplicate_of) {
          row.fate = RowFate::duplicate;
          row.why = "repeats row " + record_label[*record.duplicate_of] + ": the first one is kept";
          continue;
        }
        ++check.read_item_rows;
        const double quantity = nz::parse_number(record.mapped[ISSUE_QTY]);
        const double rate = nz::parse_number(record.mapped[RATE]);
        const double cost = nz::parse_number(record.mapped[COST]);
        check.read_cost += cost;
        // An unknown key gets a new, empty queue, so "never stored" and "all matches already
        // taken" end in the same branch below.
        auto& ids = by_key[match_key(record.page, record.mapped)];
        if (!ids.empty()) {
          row.fate = RowFate::stored;
          // The id and the flag are both found through the front entry, so it must be removed
          // last.
          row.stored_id = stored[ids.front()].id;
          matched[ids.front()] = 1;
          ids.pop_front();
        } else {
          row.fate = RowFate::not_stored;
          // This searches the database once for every unmatched row, to tell a row already stored
          // from another file from one that is simply absent.
          if (const auto other = same_row_elsewhere(check.source_file, record.mapped)) {
            row.why = "the same row is stored from " + other->second + " (#" + std::to_string(other->first) +
                      "): a run keeps the first of equal rows";
          } else {
            row.why = stored.empty() ? "an item row, but the database holds no row of this file"
                                     : "an item row the database does not hold for this file";
          }
          ++check.read_not_stored;
        }
        // Without a quantity and a rate above zero there is no product to compare. A quantity of
        // 10 at 2.50 gives 25, so a cost of 27 is off by 2 and is listed if that exceeds
        // COST_TOLERANCE. The figures are those read from the PDF, whether or not the row is
        // stored.
        if (quantity > 0 && rate > 0 && std::fabs(cost - quantity * rate) > COST_TOLERANCE)
          check.cost_gaps.push_back(
              {row.label, row.stored_id, record.mapped[MEDICINE_NAME], quantity, rate, cost});
      }
    }
  }
  // What no row took is listed in id order. If the reading gave no records, that is every stored
  // row.
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (!matched[i])
      check.stored_not_read.push_back({stored[i].id, stored[i].page, stored[i].values[S_NO],
                                       stored[i].values[MEDICINE_NAME], stored[i].values[COST]});

  // Issue numbers of the stored rows (of the rows read when none are stored).
  std::vector<std::string> numbers;
  std::set<std::string> seen;
  // Trimming comes before the duplicate check, so "12" and " 12 " count once. The set only detects
  // repeats; the vector keeps the order of first appearance, which the result follows.
  auto add_number = [&](const std::string& value) {
    std::string number = nz::trim(value);
    if (!number.empty() && seen.insert(number).second) numbers.push_back(std::move(number));
  };
  for (const StoredRow& row : stored) add_number(row.values[ISSUE_NUMBER]);
  // Only rows the reading keeps count here, so numbers from repeated or non-item rows are not
  // looked up.
  if (stored.empty())
    for (const ingest::RecordReading& r : reading.records)
      if (r.kept()) add_number(r.mapped[ISSUE_NUMBER]);
  check.shared_issue_numbers = shared_issue_numbers(check.source_file, numbers);
  return check;
}

}  // namespace kav::source_check
