/*
 * Checks the fiscal calendar and category rules through tables of input and expected output, run
 * by loops that print the failing input. Dates cluster around the ends of March, June, September
 * and December, where the answer changes. The one test without fixed expectations compares the
 * clock-based function with the date-text one.
 */
#include "app/normalise/fiscal.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace kav::normalise {
namespace {

struct TextCase {
  std::string in, out;
};

TEST(Fiscal, FiscalYearForDate) {
  // The first two rows lie on either side of the year change, and the 2099 and 1999 rows show the
  // end year wrapping to 00. An impossible date or one without a day gives empty text.
  const std::vector<TextCase> cases = {
      {"31/03/2025", "FY 2024-25"},
      {"01-Apr-2025", "FY 2025-26"},
      {"2099-12-01", "FY 2099-00"},
      {"1999-05-01", "FY 1999-00"},
      {"2000-01-15", "FY 1999-00"},
      {"2024-04-01", "FY 2024-25"},
      {"", ""},
      {"Sept 2024", ""},
      {"31-02-2024", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fiscal_year_for(c.in), c.out) << c.in;
}

TEST(Fiscal, CurrentFiscalYearFollowsTheLocalDate) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string fy = current_fiscal_year();
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
  // Today's date goes through the text path here, so the clock path and the text path must agree.
  EXPECT_EQ(fy, fiscal_year_for(today));
  // The comparison above would also pass if both sides were empty; the pattern rules that out.
  EXPECT_TRUE(std::regex_match(fy, std::regex(R"(FY \d{4}-\d{2})"))) << fy;
}

TEST(Fiscal, FiscalYearTextAndSortKey) {
  struct Case {
    std::string in, text;
    int key;
  };
  // White space of any kind may stand around the separator, but an en dash is not accepted as one.
  // Each rejected row pairs empty text with key -1, because both functions rely on the same match.
  const std::vector<Case> cases = {
      {"fy2024-25", "FY 2024-25", 2024},
      {"FY 2024 / 2025", "FY 2024-25", 2024},
      {"FY2024-025", "FY 2024-25", 2024},
      {"Fy 2024 - 25", "FY 2024-25", 2024},
      {"  fy  2023/24 ", "FY 2023-24", 2023},
      {"FY 2024-30", "FY 2024-30", 2024},
      {"FY\u00a02024\t-\u300025", "FY 2024-25", 2024},
      {"FY 2024\u201325", "", -1},
      {"2024-25", "", -1},
      {"FY 24-25", "", -1},
      {"FY 20245-25", "", -1},
      {"FY 2024-5", "", -1},
      {"FY 2024-25251", "", -1},
      {"FY 2024-25 extra", "", -1},
      {"F Y 2024-25", "", -1},
      {"", "", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_fiscal_year_text(c.in), c.text) << c.in;
    EXPECT_EQ(fiscal_year_sort_key(c.in), c.key) << c.in;
  }
}

TEST(Fiscal, QuarterForDate) {
  // The first and last days of neighbouring quarters pin each month limit; January to March fall
  // in Q4, not Q1.
  const std::vector<TextCase> cases = {
      {"2024-03-31", "Q4"},
      {"2024-04-01", "Q1"},
      {"2024-06-30", "Q1"},
      {"2024-07-01", "Q2"},
      {"2024-09-30", "Q2"},
      {"2024-10-01", "Q3"},
      {"2024-12-31", "Q3"},
      {"31/12/2024", "Q3"},
      {"2025-01-01", "Q4"},
      {"no date", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quarter_for(c.in), c.out) << c.in;
}

TEST(Fiscal, NormalizeQuarter) {
  struct Case {
    std::string value, issue_date, out;
  };
  // A recognised value wins over the date: "Q1" stays Q1 although 2025-01-10 lies in Q4. Values
  // such as "III" or "Q5" fall through to the date, and with no usable date the result is empty.
  const std::vector<Case> cases = {
      {"q 3", "", "Q3"},        {" Q4 ", "", "Q4"},   {"first", "", "Q1"},
      {"1st", "", "Q1"},        {"2nd", "", "Q2"},    {"Third", "", "Q3"},
      {"4", "", "Q4"},          {"FOURTH", "", "Q4"}, {"Quarter 3", "2024-05-10", "Q1"},
      {"Quarter 3", "", ""},    {"III", "", ""},      {"Q1", "2025-01-10", "Q1"},
      {"", "15/08/2024", "Q2"}, {"Q5", "", ""},       {"Q\t1", "", ""},
      {"", "not a date", ""},   {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_quarter(c.value, c.issue_date), c.out) << c.value << " / " << c.issue_date;
}

TEST(Fiscal, NormalizeCategory) {
  struct Case {
    std::string value, item, out;
  };
  // A value that decides beats the item name, so " drug " with "Syringe" stays DRUG. "MEDICINE"
  // contains neither key word, so there the item name decides. With nothing to go on, the answer
  // is DRUG.
  const std::vector<Case> cases = {
      {"SURGICAL", "", "SURGICAL"},
      {"drug", "", "DRUG"},
      {"Surgical Items", "", "SURGICAL"},
      {"surgery", "", "SURGICAL"},
      {"surgical drugs", "", "SURGICAL"},  // SURG is tested before DRUG
      {"Drugs and Medicines", "", "DRUG"},
      {"", "Disposable Syringe 5 ml", "SURGICAL"},
      {"", "Cotton Roll 500 g", "SURGICAL"},
      {"", "Paracetamol 500 mg", "DRUG"},
      {"MEDICINE", "Surgical Gloves", "SURGICAL"},
      {" drug ", "Syringe", "DRUG"},
      {"", "", "DRUG"},
      {"", "Cottonseed Oil", "SURGICAL"},
      {"", "SUTURE Kit", "SURGICAL"},
      {"", "Crepe BANDAGE", "SURGICAL"},
      {"", "Hypodermic Needle", "SURGICAL"},
      {"", "Sterile Gauze", "SURGICAL"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_category(c.value, c.item), c.out) << c.value << " / " << c.item;
}

}  // namespace
}  // namespace kav::normalise
