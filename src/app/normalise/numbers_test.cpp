/*
 * Checks both directions between text and doubles: lenient reading of voucher text, and writing in
 * the shortest form that reads back. Exact equality is used throughout, because each expected
 * value is the very double or text required.
 */
#include "app/normalise/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kav::normalise {
namespace {

TEST(ParseNumber, VoucherTexts) {
  struct Case {
    std::string in;
    double out;
  };
  // Deleting other characters can join digits: "10 x 2" reads as 102 and "1e5" as 15. "Rs.100"
  // keeps its full stop and reads as .100.
  const std::vector<Case> cases = {
      {"1,234.50", 1234.5},
      {"\u20B91,23,456.75", 123456.75},
      {"Rs 100", 100.0},
      {"Rs. 1,234.50", 0.0},  // the abbreviation's full stop stays: two stops
      {"Rs.100", 0.1},
      {"500/-", 0.0},  // trailing hyphen is not first
      {"-250.75", -250.75},
      {"(250)", 250.0},
      {"10 x 2", 102.0},
      {"1e5", 15.0},
      {"12-03-2024", 0.0},
      {"Qty: 12 Nos", 12.0},
      {"", 0.0},
      {"abc", 0.0},
      {"-", 0.0},
      {".", 0.0},
      {"-.", 0.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"-.5", -0.5},
      {"1.2.3", 0.0},
      {"--5", 0.0},
      {"\u00a0 42 \u3000", 42.0},
      {"\u0967\u0968", 0.0},  // only ASCII digits survive
      {"0.1", 0.1},
      {"007", 7.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number(c.in), c.out) << c.in;
}

TEST(ParseNumber, ExtremeDigitRuns) {
  // 400 nines lie beyond the largest double, about 1.8e308, so the reader reports infinity; the
  // tiny value on the next line becomes zero.
  EXPECT_EQ(parse_number(std::string(400, '9')), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_number("0." + std::string(400, '0') + "1"), 0.0);
  EXPECT_EQ(parse_number("123456789012345678901234567890"), 1.2345678901234568e29);
  // Negative zero equals zero in a comparison, so only the sign bit can show that the minus was
  // kept.
  EXPECT_TRUE(std::signbit(parse_number("-0")));
}

TEST(NumberText, PythonReprLayout) {
  struct Case {
    double in;
    std::string out;
  };
  // Rows around the layout limits: 9999999999999998.0 has exponent 15 and stays in fixed form,
  // while 1e16 switches to the exponent form. At the small end 0.0001 is still fixed and 1e-05 is
  // not.
  const std::vector<Case> cases = {
      {125.0, "125.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "1e+16"},
      {1e-05, "1e-05"},
      {1e22, "1e+22"},
      {123456789012345.0, "123456789012345.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.5e16, "1.5e+16"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {-2.5e-7, "-2.5e-07"},
      {1234.5, "1234.5"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.in), c.out) << c.out;
}

TEST(NumberText, ReadsBackToTheSameDouble) {
  // Thirds and 0.1 have no exact binary form, so a single missing digit could read back as a
  // neighbouring double.
  for (double v : {0.1, 1.0 / 3, 2.0 / 3 * 1e10, 6.02214076e23, 1e-300, 123.456, 1e15 + 0.5}) {
    std::string t = number_text(v);
    EXPECT_EQ(std::stod(t), v) << t;
  }
}

}  // namespace
}  // namespace kav::normalise
