/*
 * Follows a row from its raw cells to the stored columns: the choice of the first usable cell, the
 * filling of the 14 columns, the test for an item line and the dropping of repeats. The mapping
 * tests build their input with row() and read results by column name through col(), so they do not
 * depend on column positions. The item-row and de-duplication tests index the array directly
 * instead: 0 is the serial number, 1 the medicine name and 9 the issue number, so a change of
 * column order must be carried into them.
 */
#include "app/ingest/mapping.hpp"

#include <gtest/gtest.h>

#include "app/storage/columns.hpp"

namespace kav::ingest {
namespace {

// Cells go in through RowData::set, so a name listed twice keeps its first place and takes the
// last value.
RowData row(std::initializer_list<std::pair<const char*, const char*>> cells) {
  RowData r;
  for (const auto& [k, v] : cells) r.set(k, v);
  return r;
}

// Finds the position by name in the same column list the mapping follows. An unknown name is
// recorded with ADD_FAILURE, which lets the test run on and, unlike the ASSERT macros, may stand
// in a function that returns a value.
std::string col(const Mapped& m, std::string_view name) {
  for (std::size_t i = 0; i < storage::FIXED_DATA_COLUMNS.size(); ++i)
    if (storage::FIXED_DATA_COLUMNS[i] == name) return m[i];
  ADD_FAILURE() << "no column " << name;
  return {};
}

// "a" holds only blanks and "b" nothing, so both are passed over like the missing key, and "c"
// wins before "d" is looked at. The no-break space in front of "x y" must go too, while the blank
// inside stays.
TEST(FirstNonEmpty, TakesFirstKeyWithTextAndTrimsIt) {
  RowData r = row({{"a", "  "}, {"b", ""}, {"c", "\u00a0 x y \n"}, {"d", "later"}});
  EXPECT_EQ(first_non_empty(r, {"missing", "a", "b", "c", "d"}), "x y");
  EXPECT_EQ(first_non_empty(r, {"missing", "a"}), "");
  EXPECT_EQ(first_non_empty(r, {}), "");
}

// A case lists only the columns it is about; the others go unchecked.
struct MapCase {
  const char* what;
  RowData in;
  std::vector<std::pair<const char*, const char*>> expect;
};

// The cases fix which source wins for a column and what is computed when none is there. Cost is a
// product only when no cost or value cell exists: 10 x 12.5 gives 125.0, but a given 12.5 with
// quantity 10 stays 12.5. "Rs. 5.00" does not read as a number, so there is no product and cost
// becomes 0.0, though the text itself is stored. Quarters count from April, so 2025-01-05 falls in
// Q4 of FY 2024-25.
TEST(MapRowToFixedColumns, Cases) {
  const std::vector<MapCase> cases = {
      {"no quantity, rate or cost: cost 0.0, rate and quantity empty",
       row({{"s_no", "1"}, {"medicine_name", "Paracetamol"}}),
       {{"cost", "0.0"}, {"rate_per_unit", ""}, {"issue_qty", ""}}},
      {"only price column is Rate (canonical cost): both cost and rate",
       row({{"s_no", "1"}, {"medicine_name", "X"}, {"cost", "12.5"}, {"quantity", "10"}}),
       {{"cost", "12.5"}, {"rate_per_unit", "12.5"}, {"issue_qty", "10"}}},
      {"computed cost is written as number text",
       row({{"issue_qty", "10"}, {"rate_per_unit", "12.5"}}),
       {{"cost", "125.0"}}},
      {"computed cost keeps the double's shortest text",
       row({{"issue_qty", "3"}, {"rate_per_unit", "0.1"}}),
       {{"cost", "0.30000000000000004"}}},
      {"thousands separator reads, a currency prefix does not",
       row({{"issue_qty", "1,000"}, {"rate_per_unit", "Rs. 5.00"}}),
       {{"issue_qty", "1,000"}, {"rate_per_unit", "Rs. 5.00"}, {"cost", "0.0"}}},
      {"value serves as cost when there is no cost",
       row({{"value", "99"}, {"issue_qty", "2"}, {"rate_per_unit", "3"}}),
       {{"cost", "99"}}},
      {"Qty serves as issue quantity before Received Qty",
       row({{"received_quantity", "7"}, {"quantity", "5"}}),
       {{"issue_qty", "5"}}},
      {"Received Qty serves only after both", row({{"received_quantity", "7"}}), {{"issue_qty", "7"}}},
      {"the issue date wins over the voucher date",
       row({{"issue_voucher_date", "01-01-2024"}, {"issue_date", "15-07-2024"}}),
       {{"issue_date", "2024-07-15"}, {"quarter", "Q2"}, {"fiscal_year", "FY 2024-25"}}},
      {"the voucher date serves when there is no issue date",
       row({{"issue_voucher_date", "05-01-2025"}, {"issue_date", " "}}),
       {{"issue_date", "2025-01-05"}, {"quarter", "Q4"}, {"fiscal_year", "FY 2024-25"}}},
      {"a quarter text wins over the date",
       row({{"quarter", "Second"}, {"issue_date", "2025-01-05"}}),
       {{"quarter", "Q2"}}},
      {"an unknown quarter text falls back to the date",
       row({{"quarter", "Q5"}, {"issue_date", "2025-01-05"}}),
       {{"quarter", "Q4"}}},
      {"no quarter and no readable date",
       row({{"issue_date", "05/03/24"}}),
       {{"quarter", ""}, {"issue_date", "05/03/24"}, {"fiscal_year", ""}}},
      {"a year column is taken unchanged",
       row({{"year", "2024"}, {"issue_date", "2024-07-15"}}),
       {{"fiscal_year", "2024"}}},
      {"dates are normalised, a month-and-year expiry stays",
       row({{"manufacturing_date", "15/07/2024"}, {"expiry_date", "03/2026"}}),
       {{"manufacturing_date", "2024-07-15"}, {"expiry_date", "03/2026"}}},
      {"category from the medicine name",
       row({{"medicine_name", "Cotton roll"}}),
       {{"category", "SURGICAL"}}},
      {"category text in any case",
       row({{"medicine_name", "Cotton roll"}, {"category", "drug"}}),
       {{"category", "DRUG"}}},
      {"supplier falls back to the manufacturer",
       row({{"manufacturing_company", "Acme"}, {"supplier", " "}}),
       {{"supplier", "Acme"}}},
      {"values are trimmed",
       row({{"s_no", " 3 "}, {"medicine_name", "\tAmoxicillin 250 mg\n"}, {"batch_number", " B1 "}}),
       {{"s_no", "3"}, {"medicine_name", "Amoxicillin 250 mg"}, {"batch_number", "B1"}}},
  };
  // The description and column name go into the failure message, since all cases share this one
  // assertion.
  for (const MapCase& c : cases) {
    const Mapped m = map_row_to_fixed_columns(c.in);
    for (const auto& [name, value] : c.expect) EXPECT_EQ(col(m, name), value) << c.what << ": " << name;
  }
}

// A row without cells is the barest input. Either category passes: the point is that the column is
// never empty, not which value it takes.
TEST(MapRowToFixedColumns, EveryRowGetsACostAndACategory) {
  const Mapped m = map_row_to_fixed_columns(RowData{});
  EXPECT_EQ(col(m, "cost"), "0.0");
  EXPECT_TRUE(col(m, "category") == "DRUG" || col(m, "category") == "SURGICAL");
}

// Blocked words are looked for before missing fields, so a "Grand Total" without a serial number
// is reported as a totals row. They match inside longer words, which is why "Balanced Salt
// Solution" is turned away through "balance", and "grand total" is named in preference to the
// "total" it contains.
TEST(IsPrimaryItemRow, SerialNumberAndNameWithTheReason) {
  struct Case {
    const char* s_no;
    const char* name;
    const char* why;  // "" for an item row
  };
  const Case cases[] = {
      {"1", "Paracetamol 500 mg", ""},
      {"12a", "Gauze", ""},
      {"\u0967\u0968", "Devanagari serial", ""},  // १२
      {"", "Paracetamol", "no serial number"},
      {"1", "  ", "no medicine name"},
      {" ", "", "no serial number and no medicine name"},
      {"-", "Paracetamol", "the serial number \"-\" holds no digit"},
      {"a", "Paracetamol", "the serial number \"a\" holds no digit"},
      {"S.No", "Item Name", "the serial number \"S.No\" holds no digit"},
      {"9", "Grand Total", "a totals row (blocked word \"grand total\")"},
      {"9", "Sub-Total", "a totals row (blocked word \"total\")"},
      {"9", "TOTAL", "a totals row (blocked word \"total\")"},
      {"9", "Balance B/F", "a budget line (blocked word \"balance\")"},
      {"9", "Allocated Budget", "a budget line (blocked word \"allocated\")"},
      {"9", "Budget Head: Drugs", "a budget line (blocked word \"budget head\")"},
      {"9", "Balanced Salt Solution", "a budget line (blocked word \"balance\")"},
      {"", "Grand Total", "a totals row (blocked word \"grand total\")"},
  };
  for (const Case& c : cases) {
    // The other twelve columns stay empty strings, so the verdict rests on serial number and name
    // alone.
    Mapped m;
    m[0] = c.s_no;
    m[1] = c.name;
    // An empty reason must go together with true, which holds the two functions to one rule.
    EXPECT_EQ(is_primary_item_row(m), *c.why == '\0') << c.s_no << " / " << c.name;
    EXPECT_EQ(why_not_item_row(m), c.why) << c.s_no << " / " << c.name;
  }
}

Record rec(const char* file, int page, RowData values) { return Record{file, page, std::move(values)}; }

// Two of the six records survive. The header row has no digit in its serial number and the last
// row is a total; the rows on page 2 of a.pdf and first in b.pdf equal the first Paracetamol row
// once trimmed and lower-cased. File and page are no part of the key, so a repeat in another file
// is dropped as well, while "IV/2" alone makes a row different.
TEST(DedupeFixedRecords, KeepsFirstItemRowAcrossPagesAndFiles) {
  const std::vector<Record> in = {
      rec("a.pdf", 1, row({{"s_no", "S.No"}, {"medicine_name", "Item Name"}})),  // header read as data
      rec("a.pdf", 1, row({{"s_no", "1"}, {"medicine_name", "Paracetamol"}, {"issue_number", "IV/1"}})),
      rec("a.pdf", 2, row({{"s_no", "1"}, {"medicine_name", " PARACETAMOL "}, {"issue_number", "iv/1"}})),
      rec("b.pdf", 1, row({{"s_no", "1"}, {"medicine_name", "paracetamol"}, {"issue_number", "IV/1"}})),
      rec("b.pdf", 1, row({{"s_no", "1"}, {"medicine_name", "Paracetamol"}, {"issue_number", "IV/2"}})),
      rec("b.pdf", 3, row({{"s_no", ""}, {"medicine_name", "Total"}, {"cost", "100"}})),
  };
  // Taken before the call, so that the last loop can show the input values unchanged.
  const std::vector<Record> copy = in;
  const std::vector<MappedRecord> out = dedupe_fixed_records(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].source_file, "a.pdf");
  EXPECT_EQ(out[0].source_page, 1);
  // The kept row has its own spelling; lower-casing serves the key only.
  EXPECT_EQ(out[0].values[1], "Paracetamol");
  EXPECT_EQ(out[1].source_file, "b.pdf");
  EXPECT_EQ(out[1].values[9], "IV/2");
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(in[i].values, copy[i].values);
}

// Joined with a plain colon, "1:2" and "x" would give the same key "1:2:x" as "1" and "2:x", and
// the second row would be lost. The third row shows that a true repeat is still recognised.
TEST(DedupeFixedRecords, SeparatorsInsideValuesCannotJoinTwoRows) {
  const std::vector<Record> in = {
      rec("a.pdf", 1, row({{"s_no", "1:2"}, {"medicine_name", "x"}})),
      rec("a.pdf", 1, row({{"s_no", "1"}, {"medicine_name", "2:x"}})),    // not the first row
      rec("a.pdf", 2, row({{"s_no", "1:2"}, {"medicine_name", " X "}})),  // the first row again
  };
  const std::vector<MappedRecord> out = dedupe_fixed_records(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].values[1], "x");
  EXPECT_EQ(out[1].values[1], "2:x");
}

}  // namespace
}  // namespace kav::ingest
