/*
 * Fixes what is read from a page's running text and, for the budget head, from its tables. Text
 * cases go through expect_all with no tables and compare the whole context, so a value that must
 * stay empty is checked along with those found. The table cases compare the category alone.
 * Quarters that the text does not state are expected from the date.
 */
#include "app/ingest/page_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav::ingest {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PageContext and outside the unnamed one; otherwise failures would not print the four fields.
static void PrintTo(const PageContext& c, std::ostream* os) {
  *os << "{" << c.issue_number << " | " << c.issue_date << " | " << c.quarter << " | " << c.category << "}";
}

namespace {

struct Case {
  std::string text;
  PageContext expected;  // issue_number, issue_date, quarter, category
};

void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(extract_page_context_from_text(c.text, {}), c.expected) << c.text;
}

// Each pattern searches the whole text on its own, so in "Issue No: Issue Date: 05/03/2024" the
// number is the next word, "Issue", and the date is still found. "issue note" matches as "issue
// no" and leaves "te"; "Quarter 2024-25" gives Q2 from its first digit.
TEST(PageContext, VoucherTexts) {
  expect_all({
      {"Issue Voucher\nIssue No: IV/117/2024 Issue Date: 15-07-2024\nBudget Head : Surgical Items",
       {"IV/117/2024", "2024-07-15", "Q2", "SURGICAL"}},
      {"ISSUE NUMBER - 45 issue date - 05-Jan-2025 Quarter: Fourth Budget Head Drugs",
       {"45", "2025-01-05", "Q4", "DRUG"}},
      {"Issue No. 12 Issue Date: 05/03/24", {"12", "05/03/24", "", ""}},
      {"Please see the issue note attached", {"te", "", "", ""}},
      {"Issue Date: 5-Mar-2024 Quarter: q1", {"", "2024-03-05", "Q1", ""}},
      {"Issue Date: 2025/02/10 Quarter 2024-25", {"", "2025-02-10", "Q2", ""}},
      {"Issue No: Issue Date: 05/03/2024", {"Issue", "2024-03-05", "Q4", ""}},
      {"Budget Head: Drugs and Surgical", {"", "", "", "DRUG"}},
      {"", {}},
      {" \n\t ", {}},
  });
}

// A date that is captured but cannot be normalised is kept as written and yields no quarter. In
// "Quarter : Q 1" the blank after Q stops the quarter pattern, so Q3 comes from the October date.
TEST(PageContext, DateCaptures) {
  expect_all({
      {"Issue Date: 31/02/2024", {"", "31/02/2024", "", ""}},  // impossible date kept
      {"Issue Date: 05-Sept-2024", {"", "05-Sept-2024", "", ""}},
      {"Issue Date: 05-03/2024", {"", "05-03/2024", "", ""}},     // mixed separators kept
      {"Issue Date: 05 Mar 2024", {}},                            // spaces separate nothing
      {"Issue Date: 12/03/20245", {"", "2024-03-12", "Q4", ""}},  // year cut after four digits
      {"Issue Date: 03/25/2024", {"", "2024-03-25", "Q4", ""}},   // month first as last resort
      {"Issue\n\nDate\u00a0:\u2003 01.10.2024", {"", "2024-10-01", "Q3", ""}},
      {"Issue Date: 01.10.2024 Quarter : Q 1", {"", "2024-10-01", "Q3", ""}},
  });
}

// "Quarterly" does not match because "ly" follows, and the search moves on to "Quarter: 3rd",
// where the digit alone is captured.
TEST(PageContext, IssueNumberAndQuarterHaveNoWordBoundaries) {
  expect_all({
      {"Tissue No. 7", {"7", "", "", ""}},
      {"Issue Nos. 5", {"s", "", "", ""}},
      {"Issue No.", {}},
      {"Issue No. \u2014 Issue No: A-9", {"A-9", "", "", ""}},  // the first place has no value
      {"issue_no:ab_12/x", {}},                                 // "_" is not white space
      {"Quarterly report, Quarter: 3rd", {"", "", "Q3", ""}},
      {"Quarter: SECOND", {"", "", "Q2", ""}},
      {"Quarter-4th", {"", "", "Q4", ""}},
      {"Quarter 5", {}},
  });
}

TEST(PageContext, BudgetHeadInText) {
  const std::string gap80(80 - 1, 'x');  // 1 blank + 79 letters: drug starts 80 after head
  // With the blank before them these 80 letters make a gap of 81, one more than the pattern
  // allows.
  const std::string gap81(80, 'x');
  std::string wide_gap;  // 79 three-byte letters: the gap is counted in characters
  // Counted in bytes the letters would take 237 and miss the limit of 80.
  for (int i = 0; i < 79; ++i) wide_gap += "\u0926";
  expect_all({
      {"Budget Head: drugstore", {"", "", "", "DRUG"}},
      {"BudgetHead:SURGICAL", {"", "", "", "SURGICAL"}},
      {"Budget Head " + gap80 + "drug", {"", "", "", "DRUG"}},
      {"Budget Head " + gap81 + "drug", {}},
      {"Budget Head " + gap81 + " Budget Head surgical", {"", "", "", "SURGICAL"}},
      {"Budget\nHead\n" + wide_gap + "Surgical", {"", "", "", "SURGICAL"}},
  });
}

TEST(PageContext, BudgetHeadFromTables) {
  // In tables the word must stand whole, so "Drugs" yields nothing and the search goes on to
  // "Drug" in the second table.
  const std::vector<CleanTable> two_tables = {
      {{"Budget Head", "Allocated Budget"}, {"Drugs", "500000"}},
      {{"Budget Head", ""}, {"Drug", "500000"}},
  };
  EXPECT_EQ(extract_page_context_from_text("Issue No: 3", two_tables).category, "DRUG");

  struct TableCase {
    std::string name;
    std::string text;
    std::vector<CleanTable> tables;
    std::string category;
  };
  const std::string far_text = "Budget Head " + std::string(90, 'x') + " surgical";
  // A row is sampled together with the one after it, cells joined by single blanks. An empty
  // middle cell therefore puts two blanks between "Budget" and "Head", and the phrase is not
  // found.
  const std::vector<TableCase> cases = {
      {"the row itself names it", "", {{{"BUDGET HEAD: Surgical", "x"}, {"1", "2"}}}, "SURGICAL"},
      {"text wins over tables", "Budget Head Drug", {{{"Budget Head", "Surgical"}, {"a", "b"}}}, "DRUG"},
      {"too far in the text, found in a table",
       far_text,
       {{{"Budget Head", "-"}, {"Surgical", "1"}}},
       "SURGICAL"},
      {"only the next row is sampled", "", {{{"Budget Head", ""}, {"Total", ""}, {"Drug", "1"}}}, ""},
      {"last row has no next row", "", {{{"x", "y"}, {"Budget Head", ""}}}, ""},
      {"one word BudgetHead is not seen", "", {{{"BudgetHead drug", ""}, {"", ""}}}, ""},
      {"two spaces are not one", "", {{{"Budget", "", "Head"}, {"drug", ""}}}, ""},
      {"whole words only", "", {{{"Budget Head", ""}, {"surgicals drug_x \u00e9drug", ""}}}, ""},
      {"word boundary at punctuation", "", {{{"Budget Head", ""}, {"(Drug)", ""}}}, "DRUG"},
      {"item row mentioning it",
       "",
       {{{"S.No", "Item"}, {"1", "Gauze, budget head surgical"}, {"2", "Drug X"}}},
       "SURGICAL"},
      {"first row that yields wins",
       "",
       {{{"Budget Head", ""}, {"Nothing", ""}, {"Budget Head", ""}, {"Surgical", ""}},
        {{"Budget Head", "Drug"}, {"x", ""}}},
       "SURGICAL"},
      {"no tables", "", {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract_page_context_from_text(c.text, c.tables).category, c.category) << c.name;
}

// Broken bytes stand between number and date and in the budget head cell; none of the four values
// may be lost to them.
TEST(PageContext, InvalidUtf8DoesNotHideValues) {
  const std::string text = std::string("Issue No: 77 \xff\xfe Issue Date: 01-04-2024");
  PageContext ctx = extract_page_context_from_text(text, {{{"Budget Head \xc3", ""}, {"Drug", ""}}});
  EXPECT_EQ(ctx, (PageContext{"77", "2024-04-01", "Q1", "DRUG"}));
}

}  // namespace
}  // namespace kav::ingest
