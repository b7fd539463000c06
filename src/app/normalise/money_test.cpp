/*
 * Checks rupee formatting from doubles and from text. The double cases fix rounding, sign and
 * Indian grouping; the text cases also fix which spellings count as numbers, since others must
 * come back exactly as given.
 */
#include "app/normalise/money.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kav::normalise {
namespace {

TEST(FormatInr, GroupingRoundingAndSign) {
  struct Case {
    double in;
    std::string out;
  };
  // Negative zero shows no sign because it does not compare below zero, while -0.001 keeps its
  // sign although its digits round to zero. Rounding can also add a group, as 99999.996 shows.
  const std::vector<Case> cases = {
      {0, "₹0.00"},
      {-0.0, "₹0.00"},
      {5, "₹5.00"},
      {999.999, "₹1,000.00"},
      {1234.5, "₹1,234.50"},
      {12345, "₹12,345.00"},
      {123456, "₹1,23,456.00"},
      {1234567.891, "₹12,34,567.89"},
      {-987654321, "-₹98,76,54,321.00"},
      {-0.001, "-₹0.00"},
      {1e15, "₹1,00,00,00,00,00,00,000.00"},
      {0.125, "₹0.12"},  // halfway to even
      {2.675, "₹2.67"},  // the double lies just below 2.675
      {0.005, "₹0.01"},  // the double lies just above 0.005
      {999, "₹999.00"},
      {1000, "₹1,000.00"},
      {99999.995, "₹99,999.99"},  // the double lies just below
      {99999.996, "₹1,00,000.00"},
      {1e22, "₹10,00,00,00,00,00,00,00,00,00,000.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_inr(c.in), c.out) << c.out;
}

// No rupee sign and no decimals are added to these values.
TEST(FormatInr, NotFiniteShowsTheNumberText) {
  EXPECT_EQ(format_inr(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_inr(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(FormatInrText, NumericTextAndOtherText) {
  struct Case {
    std::string in, out;
  };
  // Blank text counts as zero, but a lone sign has no digit and is returned as it came. Exponent
  // form is not plain decimal, so "1e5" stays unchanged.
  const std::vector<Case> cases = {
      {"", "₹0.00"},
      {"  ", "₹0.00"},
      {"1234567.891", "₹12,34,567.89"},
      {" -250.5 ", "-₹250.50"},
      {"+7", "₹7.00"},
      {".5", "₹0.50"},
      {"5.", "₹5.00"},
      {"0", "₹0.00"},
      {"abc", "abc"},
      {"1e5", "1e5"},
      {"-", "-"},
      {"1.2.3", "1.2.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_inr_text(c.in), c.out) << c.in;
}

TEST(FormatInrText, GroupingCommasOnlyInValidGroups) {
  struct Case {
    std::string in, out;
  };
  // Western input is regrouped on output: "1,234,567" becomes ₹12,34,567.00. In "1,000,00,000" the
  // inner groups have three and two digits, which fits neither style, so the text stays. A comma
  // after the full stop also disqualifies it.
  const std::vector<Case> cases = {
      {"1,234", "₹1,234.00"},
      {"5,300.00", "₹5,300.00"},
      {" 1,00,540.00 ", "₹1,00,540.00"},
      {"100,540.00", "₹1,00,540.00"},
      {"12,34,56,789.5", "₹12,34,56,789.50"},
      {"1,234,567", "₹12,34,567.00"},
      {"-5,300.75", "-₹5,300.75"},
      {"+1,000", "₹1,000.00"},
      {"1,000.", "₹1,000.00"},
      // Not a grouped amount: shown as written.
      {"1,23", "1,23"},
      {"12,3456", "12,3456"},
      {"1234,567", "1234,567"},
      {"1,00,0000", "1,00,0000"},
      {"1,000,00,000", "1,000,00,000"},
      {"1,00,000,000", "1,00,000,000"},
      {",100", ",100"},
      {"100,", "100,"},
      {"1,,000", "1,,000"},
      {"01,000", "01,000"},
      {"1,000.5,0", "1,000.5,0"},
      {"1,000.00 Rs", "1,000.00 Rs"},
      {"5,300.00/-", "5,300.00/-"},
      {"-,100", "-,100"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_inr_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kav::normalise
