/*
 * Pins the accepted date forms and their near misses in a table of input and expected output, then
 * checks the strict YYYY-MM-DD test separately.
 */
#include "app/normalise/dates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav::normalise {
namespace {

// Where in and out are equal, no format took the text and it came back unchanged, except for the
// date already in YYYY-MM-DD and the empty string.
TEST(ParseDateText, AcceptedFormsAndFieldRules) {
  struct Case {
    std::string in, out;
  };
  // Among the misses, 29-02-1900 fails as a century year not divisible by 400, 05-01-24 for its
  // two-digit year and 05-03/2024 for mixing separators.
  const std::vector<Case> cases = {
      {"2024-07-15", "2024-07-15"},
      {"15-07-2024", "2024-07-15"},
      {"03/04/2024", "2024-04-03"},  // day first wins
      {"12/25/2024", "2024-12-25"},  // only month-first fits
      {"13/25/2024", "13/25/2024"},
      {"2024-4-1", "2024-04-01"},
      {"1-4-2024", "2024-04-01"},
      {"5.1.2024", "2024-01-05"},
      {"2024/02/10", "2024-02-10"},
      {"05-jan-2024", "2024-01-05"},
      {"05-JANUARY-2024", "2024-01-05"},
      {"5/Sep/2024", "2024-09-05"},
      {"5/september/2024", "2024-09-05"},
      {"5/Sept/2024", "5/Sept/2024"},
      {"5-Ja-2024", "5-Ja-2024"},
      {"29-02-2024", "2024-02-29"},
      {"29-02-2023", "29-02-2023"},
      {"31-02-2024", "31-02-2024"},
      {"29-02-1900", "29-02-1900"},
      {"29-02-2000", "2000-02-29"},
      {"31-04-2024", "31-04-2024"},
      {"00-01-2024", "00-01-2024"},
      {"05 Jan 2024", "05 Jan 2024"},
      {"05-01-24", "05-01-24"},
      {"2024.01.05", "2024.01.05"},
      {"05-03/2024", "05-03/2024"},
      {"15-07-2024 10:30", "15-07-2024 10:30"},
      {"005-01-2024", "005-01-2024"},
      {"05-001-2024", "05-001-2024"},
      {"12/03/20245", "12/03/20245"},
      {"5 - 1 - 2024", "5 - 1 - 2024"},
      {"0000-01-01", "0000-01-01"},
      {"  15-07-2024\n", "2024-07-15"},
      {"\u00a0Sept 2024 ", "Sept 2024"},
      {"\u0967\u096B-\u0966\u096D-\u0968\u0966\u0968\u096A", "2024-07-15"},  // Devanagari digits
      {"", ""},
      {"   ", ""},
  };
  // Streaming the input names the failing case, and EXPECT_EQ lets the remaining ones run.
  for (const auto& c : cases) EXPECT_EQ(parse_date_text(c.in), c.out) << c.in;
}

TEST(IsIsoDate, StrictForm) {
  EXPECT_TRUE(is_iso_date("2024-02-29"));
  EXPECT_FALSE(is_iso_date("2023-02-29"));
  // parse_date_text would accept this text and pad the month; here the month needs two digits.
  EXPECT_FALSE(is_iso_date("2024-4-01"));
  EXPECT_FALSE(is_iso_date("2024/04/01"));
  EXPECT_FALSE(is_iso_date(" 2024-04-01"));
  EXPECT_FALSE(is_iso_date("2024-13-01"));
  EXPECT_FALSE(is_iso_date(""));
}

}  // namespace
}  // namespace kav::normalise
