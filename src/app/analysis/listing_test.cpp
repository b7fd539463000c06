/*
 * Checks the row listing, its JSON text and the filter choice lists against rows stored in the
 * fixture's database. Some tests go over HTTP through a TestServer, so query parsing and the
 * route's row limit take part; others call the functions directly. The large-table tests work out
 * the expected lists in plain code over the whole data set and compare the first rows with them.
 */
#include "app/analysis/listing.hpp"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/analysis/analysis_test_support.hpp"
#include "app/storage/columns.hpp"

namespace kav::analysis {
namespace {

using nlohmann::json;
using testing::AnalysisDb;
using testing::flashed;
using testing::insert_row;
using testing::insert_rows;
using testing::TestServer;

std::vector<std::string> all_columns() {
  return {storage::FIXED_DATA_COLUMNS.begin(), storage::FIXED_DATA_COLUMNS.end()};
}

json get_json(const TestServer& server, const std::string& path) {
  auto res = server.client().Get(path);
  EXPECT_TRUE(res);
  // A missing response is recorded as a failure but doesn't stop the helper, since gtest's fatal
  // ASSERT macros need a void function. Returning null JSON here keeps the dereferences below from
  // running on an empty result.
  if (!res) return {};
  EXPECT_EQ(res->status, 200) << path;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  return json::parse(res->body);
}

class ApiRows : public AnalysisDb {};

TEST_F(ApiRows, EmptyDatabaseListsTheColumnsAndNoRows) {
  TestServer server;
  const json body = get_json(server, "/api/rows");
  std::vector<std::string> expected{"source_file"};
  for (auto c : storage::FIXED_DATA_COLUMNS) expected.emplace_back(c);
  EXPECT_EQ(body["columns"], json(expected));
  EXPECT_EQ(body["rows"], json::array());
  EXPECT_EQ(body["count"], 0);

  auto res = server.client().Get("/export/excel");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/#filters");
  EXPECT_EQ(flashed(res), (std::vector<shell::Message>{{"No rows available for export.", "warning"}}));
}

TEST_F(ApiRows, OrderedByFileThenIdWithTotalsPerTrimmedName) {
  insert_row({{"medicine_name", "Para"}, {"issue_qty", "10"}, {"fiscal_year", "FY 2024-25"}}, "b.pdf");
  insert_row({{"medicine_name", " Para "}, {"issue_qty", "1,000"}, {"fiscal_year", "FY 2024-25"}}, "a.pdf");
  insert_row({{"medicine_name", "PARA"}, {"issue_qty", "7"}, {"fiscal_year", "FY 2023-24"}}, "A.pdf");
  insert_row({{"medicine_name", "Para"}, {"issue_qty", "n/a"}, {"fiscal_year", "FY 2023-24"}}, "b.pdf");
  insert_row({{"issue_qty", "5"}}, "a.pdf");  // no name, no fiscal year
  TestServer server;

  const json all = get_json(server, "/api/rows");
  ASSERT_EQ(all["count"], 5);
  std::vector<std::pair<std::string, double>> seen;
  for (const auto& row : all["rows"]) seen.emplace_back(row["source_file"], row["total_quantity"]);
  // Byte order puts "A.pdf" before "a.pdf", and within a.pdf the id decides. "Para" and " Para "
  // share 10 + 1,000 + 0 = 1010, with "n/a" counting as zero; "PARA" keeps its own 7, because
  // totals respect case; the row without a name still gets a total, its own 5.
  const std::vector<std::pair<std::string, double>> expected = {
      {"A.pdf", 7.0}, {"a.pdf", 1010.0}, {"a.pdf", 5.0}, {"b.pdf", 1010.0}, {"b.pdf", 1010.0}};
  EXPECT_EQ(seen, expected);
  const json& first = all["rows"][0];
  EXPECT_EQ(first["medicine_name"], "PARA");
  EXPECT_EQ(first["ingested_at"], "2024-05-01T10:00:00");
  EXPECT_TRUE(first["batch_number"].is_null());  // never stored
  EXPECT_FALSE(first.contains("id"));
  EXPECT_FALSE(first.contains("source_page"));

  // Totals follow the filters: only rows of the chosen fiscal year count.
  const json fy = get_json(server, "/api/rows?budget_fy=fy2024-2025&f_fiscal_year=FY%202023-24");
  // The two fiscal year parameters disagree, and the rows that come back are the two of FY
  // 2024-25, so budget_fy wins over f_fiscal_year. Their total is 1,000 + 10 = 1010.
  ASSERT_EQ(fy["count"], 2);
  EXPECT_EQ(fy["rows"][0]["source_file"], "a.pdf");
  EXPECT_EQ(fy["rows"][0]["total_quantity"], 1010.0);
  EXPECT_EQ(fy["rows"][1]["source_file"], "b.pdf");

  const json has_value = get_json(server, "/api/rows?hf_cost=1");
  EXPECT_EQ(has_value["count"], 0);
}

TEST_F(ApiRows, LimitCutsTheListButNotTheTotals) {
  std::vector<storage::Params> rows;
  for (int i = 0; i < 6000; ++i) {
    rows.push_back({std::string("Para"), std::string(i % 2 ? "2" : "1"), std::string("x")});
  }
  insert_rows({"medicine_name", "issue_qty", "supplier"}, rows);
  // The lowest ids move to the last file. A listing in id order alone would start with them, while
  // file order fills the limit from the 5,900 rows left in a.pdf.
  storage::execute("UPDATE pdf_records SET source_file = 'z.pdf' WHERE id <= 100");
  TestServer server;
  const json body = get_json(server, "/api/rows");
  ASSERT_EQ(body["count"], 5000);
  ASSERT_EQ(body["rows"].size(), 5000u);
  // 3,000 rows of 1 and 3,000 of 2 make 9000; the 5,000 listed rows alone would add up to only
  // 7500.
  EXPECT_EQ(body["rows"][0]["total_quantity"], 9000.0);
  EXPECT_EQ(body["rows"][4999]["source_file"], "a.pdf");  // z.pdf sorts after the limit

  // A browser accepts brotli; the large answer still goes out uncompressed (compressing it
  // took seconds).
  auto res = server.client().Get("/api/rows", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(json::parse(res->body)["count"], 5000);

  const RowListing listing = fetch_rows({}, DASHBOARD_ROW_LIMIT);
  ASSERT_EQ(listing.rows.size(), 1000u);
  EXPECT_EQ(*listing.value(listing.rows[0], "medicine_name"), "Para");
}

// A large table is read in parts side by side: the first rows in (file, id) order still come
// from the whole table, a filter still narrows every part, and the totals cover every part.
TEST_F(ApiRows, LargeTableListsTheFirstRowsOfTheWholeTable) {
  constexpr int kRows = 80000;
  std::vector<storage::Params> rows;
  for (int i = 0; i < kRows; ++i)
    rows.push_back({"M" + std::to_string(i % 3), std::string(i % 3 ? "1" : "2.5")});
  insert_rows({"medicine_name", "issue_qty"}, rows);
  // Later rows carry smaller file names; ten rows share a file. ids run from 1.
  storage::execute("UPDATE pdf_records SET source_file = printf('f%06d.pdf', (?1 - id) / 10)",
                   {std::int64_t{kRows}});

  // Counts the i below kRows with i % 3 == r by rounding up (kRows - r) / 3: 26,667 for r = 0 and
  // r = 1, 26,666 for r = 2, together 80,000.
  auto rows_named = [](int r) { return (kRows - r + 2) / 3; };  // rows named "M<r>"
  struct Case {
    Filters filters;
    int every;  // rows of the kept names: every row, or every third
  };
  Filters only_m1;
  only_m1.set("medicine_name", "M1");
  const Case cases[] = {{{}, 1}, {only_m1, 3}};
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::int64_t>> expected;  // (file, id) of the kept rows
    for (std::int64_t id = 1; id <= kRows; ++id) {
      if (c.every == 3 && (id - 1) % 3 != 1) continue;
      char file[32];
      // The same formula as the UPDATE: id 80000 gives f000000.pdf and id 1 gives f007999.pdf.
      // Padding to six digits makes text order equal to numeric order.
      std::snprintf(file, sizeof file, "f%06d.pdf", static_cast<int>((kRows - id) / 10));
      expected.emplace_back(file, id);
    }
    // File names fall as ids rise, so the pairs were not built in listing order. Sorting them
    // compares the file first and then the id, as the listing does; only then may the cut to 1,000
    // follow.
    std::sort(expected.begin(), expected.end());
    expected.resize(DASHBOARD_ROW_LIMIT);

    const RowListing listing = fetch_rows(c.filters, DASHBOARD_ROW_LIMIT);
    ASSERT_EQ(listing.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(listing.rows[i].source_file, expected[i].first) << i;
      const std::string name = "M" + std::to_string((expected[i].second - 1) % 3);
      ASSERT_EQ(*listing.value(listing.rows[i], "medicine_name"), name) << i;
    }
    if (c.every == 3) {
      EXPECT_EQ(listing.rows[0].total_quantity, rows_named(1));
    }
  }
  // Every part's quantities add up: M0 rows carry 2.5 each.
  const RowListing all = fetch_rows({}, 5);
  for (const auto& row : all.rows) {
    // The second character of the name is its digit. Sums of 2.5 and of 1 are exact in a double at
    // this size, so the totals can be compared for equality: M0 gives 2.5 * 26,667 = 66667.5.
    const int r = all.value(row, "medicine_name")->value()[1] - '0';
    EXPECT_EQ(row.total_quantity, (r == 0 ? 2.5 : 1.0) * rows_named(r)) << row.source_file;
  }
}

TEST_F(ApiRows, NamesDifferingOnlyInSurroundingWhiteSpaceShareATotal) {
  insert_row({{"medicine_name", "Para\t"}, {"issue_qty", "2"}});
  insert_row({{"medicine_name", "Para"}, {"issue_qty", "3"}});
  insert_row({{"medicine_name", "\xC2\xA0Para "}, {"issue_qty", "4"}});
  insert_row({{"medicine_name", "para"}, {"issue_qty", "5"}});
  const RowListing listing = fetch_rows({}, 10);
  std::vector<double> totals;
  for (const auto& row : listing.rows) totals.push_back(row.total_quantity);
  // Tabs and no-break spaces are trimmed as blanks are, so the first three names share 2 + 3 + 4 =
  // 9; "para" differs in case and keeps 5.
  EXPECT_EQ(totals, (std::vector<double>{9, 9, 9, 5}));
}

// The listing as the JSON library builds it from the dashboard's row objects.
json listing_json(const RowListing& listing) {
  json rows = json::array();
  for (const auto& row : listing.rows) rows.push_back(listed_row_json(listing, row));
  return json{
      {"columns", listing.selected_columns}, {"count", listing.rows.size()}, {"rows", std::move(rows)}};
}

TEST(ListingJsonText, SameObjectAsTheJsonLibraryWrites) {
  RowListing listing;
  listing.selected_columns = {"source_file", "medicine_name", "cost"};
  listing.rows.push_back({"a \"b\".pdf",
                          "2024-05-01T10:00:00",
                          {std::string("q\\ \x01\x1f\x7f\n\t caf\xC3\xA9 \xF0\x9F\x98\x80"), std::nullopt},
                          1010.5});
  listing.rows.push_back({"b.pdf", "", {std::string(""), std::string("1e+16")}, 1e16});
  listing.rows.push_back({"c.pdf", "", {std::string("x"), std::string("0")}, -0.25});
  // Comparing parsed values, not text, leaves the writer free in member order and in how it spells
  // a number.
  EXPECT_EQ(json::parse(listing_json_text(listing)), listing_json(listing));

  RowListing empty;
  empty.selected_columns = {"source_file"};
  EXPECT_EQ(json::parse(listing_json_text(empty)), listing_json(empty));

  // Malformed bytes become U+FFFD; a quantity sum that overflowed is null.
  listing.rows = {{"bad\xFF\xC3.pdf",
                   "",
                   {std::string("\xED\xA0\x80"), std::nullopt},
                   std::numeric_limits<double>::infinity()}};
  const json parsed = json::parse(listing_json_text(listing));
  // 0xFF can never start a character and 0xC3 lacks its second byte before the dot, so each turns
  // into one U+FFFD and the dot survives.
  EXPECT_EQ(parsed["rows"][0]["source_file"], "bad\xEF\xBF\xBD\xEF\xBF\xBD.pdf");
  // An encoded surrogate isn't valid UTF-8; each of its three bytes is replaced on its own.
  EXPECT_EQ(parsed["rows"][0]["medicine_name"], "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(parsed["rows"][0]["total_quantity"].is_null());
}

class FilterChoicesTest : public AnalysisDb {};

TEST_F(FilterChoicesTest, MedicineListKeepsOneIssuedFormPerKey) {
  insert_row({{"medicine_name", "paracetamol"}, {"issue_qty", "5"}});
  insert_row({{"medicine_name", "Paracetamol"}, {"issue_qty", "3"}});
  insert_row({{"medicine_name", "PARACETAMOL "}, {"issue_qty", "1"}});
  insert_row({{"medicine_name", "Gauze"}, {"issue_qty", "0"}});
  insert_row({{"medicine_name", "Gauze"}, {"issue_qty", "  "}});
  insert_row({{"medicine_name", "Cotton"}, {"issue_qty", "N/A"}});
  insert_row({{"medicine_name", "Bandage"}, {"issue_qty", "-2"}});
  insert_row({{"medicine_name", "Zinc"}, {"issue_qty", "1,000"}});
  insert_row({{"medicine_name", "Iodine"}, {"issue_qty", "0"}});
  insert_row({{"medicine_name", "Iodine"}, {"issue_qty", "2"}});  // the next line of the same name
  insert_row({{"medicine_name", "   "}, {"issue_qty", "4"}});

  const FilterChoices choices = get_filter_values({"medicine_name"});
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].first, "medicine_name");
  // Of the three paracetamol forms the one in capitals is lowest in code-point order, and it is
  // offered trimmed. Gauze and Cotton go because blank and "N/A" quantities read as zero; Bandage
  // stays, since -2 is non-zero; one issued row is enough for Iodine.
  EXPECT_EQ(choices[0].second, (std::vector<std::string>{"Bandage", "Iodine", "PARACETAMOL", "Zinc"}));
}

TEST_F(FilterChoicesTest, QuarterListTrimmingAndUnknownColumns) {
  for (const char* q : {"Q3", "Q1", " q1", "Q4", "Q2", "Q2 ", "", " "}) {
    insert_row({{"quarter", std::string(q)}, {"supplier", std::string(q)}});
  }
  insert_row({{"supplier", "\xC2\xA0"}});  // no-break space only: empty once trimmed
  const FilterChoices choices = get_filter_values({"quarter", "supplier", "source_file", "nope"});
  ASSERT_EQ(choices.size(), 4u);
  // " q1" is missing along with "Q1", so the quarter exclusion looks past blanks and case. The
  // supplier list below, filled with the same texts, keeps both.
  EXPECT_EQ(choices[0].second, (std::vector<std::string>{"Q2", "Q2", "Q3", "Q4"}));
  // Values equal only after trimming stay apart; code-point order of the stored texts.
  EXPECT_EQ(choices[1].second, (std::vector<std::string>{"q1", "Q1", "Q2", "Q2", "Q3", "Q4"}));
  // pdf_records does have source_file, but it isn't an item column, so it is answered like the
  // unknown name: its entry stays in place with an empty list.
  EXPECT_EQ(choices[2], (FilterChoices::value_type{"source_file", {}}));
  EXPECT_EQ(choices[3], (FilterChoices::value_type{"nope", {}}));
}

TEST_F(FilterChoicesTest, OnlyTheFirst200StoredValuesAreOffered) {
  std::vector<storage::Params> rows;
  for (int i = 0; i < 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Item %03d", i);
    rows.push_back({std::string(name), std::string("1")});
  }
  insert_rows({"medicine_name", "issue_qty"}, rows);
  const auto choices = get_filter_values(all_columns());
  ASSERT_EQ(choices.size(), 14u);
  const auto& names = choices[1].second;
  ASSERT_EQ(names.size(), 200u);
  EXPECT_EQ(names.front(), "Item 000");
  EXPECT_EQ(names.back(), "Item 199");
  EXPECT_EQ(choices[0], (FilterChoices::value_type{"s_no", {}}));
}

// A table large enough to be read in several row-id ranges side by side: the lists must be
// those of one pass over the whole table.
TEST_F(FilterChoicesTest, LargeTableGivesTheListsOfTheWholeTable) {
  constexpr int kRows = 75000;
  std::vector<storage::Params> rows;
  rows.reserve(kRows);
  auto supplier = [](int i) {
    char text[16];
    // 7919 shares no factor with 75,000, so i * 7919 % kRows takes each number from 0 to 74,999
    // exactly once: i = 1 gives 07919, i = 10 gives 04190. The largest product, about 594 million,
    // fits a 32-bit int.
    std::snprintf(text, sizeof text, "Sup %05d", (i * 7919) % kRows);  // spread over the table
    return std::string(text);
  };
  // Aspirin and Borax each appear near both ends of the table. Whether a name was issued is known
  // only once the whole table is combined: Aspirin gets its 4 in the very last row, Borax stays at
  // zero.
  rows.push_back({std::string("Aspirin"), std::string("0"), supplier(0)});
  rows.push_back({std::string("Borax"), std::string("0"), supplier(1)});
  for (int i = 2; i < kRows - 2; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Item %05d", kRows - 3 - i);  // smallest names come last
    rows.push_back({std::string(name), std::string("1"), supplier(i)});
  }
  rows.push_back({std::string("Borax"), std::string("0"), supplier(kRows - 2)});
  rows.push_back({std::string("Aspirin"), std::string("4"), supplier(kRows - 1)});  // issued at the end only
  insert_rows({"medicine_name", "issue_qty", "supplier"}, rows);

  const auto choices = get_filter_values({"supplier", "medicine_name"});
  ASSERT_EQ(choices.size(), 2u);
  std::vector<std::string> suppliers;
  for (int i = 0; i < 200; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "Sup %05d", i);
    suppliers.emplace_back(text);
  }
  EXPECT_EQ(choices[0].second, suppliers);
  // The 200 smallest names are Aspirin, Borax and Item 00000..00197; Borax is never issued.
  const auto& names = choices[1].second;
  // The cut to 200 comes before the pruning, so Borax's place isn't filled by Item 00198.
  ASSERT_EQ(names.size(), 199u);
  EXPECT_EQ(names[0], "Aspirin");
  EXPECT_EQ(names[1], "Item 00000");
  EXPECT_EQ(names.back(), "Item 00197");
}

}  // namespace
}  // namespace kav::analysis
