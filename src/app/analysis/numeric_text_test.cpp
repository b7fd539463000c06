/*
 * Compares NumericTextReader with the SQL it must agree with. The texts are stored in a table and
 * read back through numeric_expr, then read again by a reader on the same in-memory database, and
 * the two results are compared bit by bit. One test feeds hand-picked texts, the other 100,000
 * generated ones.
 */
#include "app/analysis/numeric_text.hpp"

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/analysis/filters.hpp"

namespace kav::analysis {
namespace {

// What the SQL numeric expression gives for each text (nullopt = a null value).
std::vector<double> sql_values(SQLite::Database& db, const std::vector<std::optional<std::string>>& texts) {
  db.exec("DROP TABLE IF EXISTS t; CREATE TABLE t (id INTEGER PRIMARY KEY, \"cost\" TEXT)");
  db.exec("BEGIN");
  SQLite::Statement insert(db, "INSERT INTO t (\"cost\") VALUES (?)");
  for (const auto& text : texts) {
    insert.reset();
    // In SQLiteCpp, bind with an index alone binds null.
    if (text)
      insert.bind(1, *text);
    else
      insert.bind(1);
    insert.exec();
  }
  db.exec("COMMIT");
  std::vector<double> values;
  // Ordering by id returns the values in insertion order, so value i belongs to text i.
  SQLite::Statement select(db, "SELECT " + numeric_expr("cost") + " FROM t ORDER BY id");
  while (select.executeStep()) values.push_back(select.getColumn(0).getDouble());
  return values;
}

void expect_same_as_sql(const std::vector<std::optional<std::string>>& texts) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  const std::vector<double> expected = sql_values(db, texts);
  // ASSERT leaves this function on a mismatch, so expected[i] below stays in range.
  ASSERT_EQ(expected.size(), texts.size());
  NumericTextReader read(db);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const double got = read(texts[i] ? std::optional<std::string_view>(*texts[i]) : std::nullopt);
    // Bit for bit, so that the sign of zero and the last binary digit count too.
    if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(expected[i])) {
      if (++mismatches <= 10) {
        ADD_FAILURE() << "text " << (texts[i] ? "\"" + *texts[i] + "\"" : "null") << ": read " << got
                      << ", SQL " << expected[i];
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(NumericTextReader, StoredTextsReadAsTheSqlExpressionReadsThem) {
  // The list covers both routes: "1,250.50" and "-.5" are converted in code once stripped, while
  // "1.5e3", "+5", a lone "-" and the 18 digits of "123456789012345678" are left to SQLite's CAST.
  expect_same_as_sql({"1,250.50",
                      "12 345",
                      std::nullopt,
                      "",
                      " ",
                      ",",
                      "100/-",
                      "2.5 kg",
                      "-7",
                      "1.5e3",
                      "N/A",
                      "\u20b9100",
                      "Rs. 5.00",
                      "-0",
                      "-0.00",
                      "0.000",
                      "007.50",
                      "+5",
                      "-",
                      ".",
                      ".5",
                      "5.",
                      "-.5",
                      "1.2.3",
                      "\t12",
                      "12\t",
                      "1e400",
                      "1e-400",
                      "99999999999999999",
                      "123456789012345678",
                      "12345678901234567890.5",
                      "0.1",
                      "0.30000000000000004",
                      "1,23,45,678.90",
                      "inf",
                      "nan",
                      "0x1A",
                      "12abc",
                      "\u0661\u0662"});
}

TEST(NumericTextReader, RandomDecimalTextsMatchTheSqlExpressionBitForBit) {
  std::mt19937_64 rng(20240401);
  // The seed is fixed and the engine's output is set by the C++ standard; taking a remainder
  // instead of using a library distribution keeps the texts the same with every standard library.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::optional<std::string>> texts;
  for (int k = 0; k < 100000; ++k) {
    std::string t;
    if (pick(10) == 0) t += '-';
    // Up to 12 digits here and 8 after the point can exceed the 17 that plain_decimal accepts, so
    // both routes are used. Having no digits at all is possible too, which gives texts such as "-"
    // or ".".
    const int int_digits = pick(13);
    for (int i = 0; i < int_digits; ++i) {
      t += static_cast<char>('0' + pick(10));
      if (i + 1 < int_digits && pick(4) == 0) t += pick(3) ? ',' : ' ';
    }
    if (pick(3)) {
      t += '.';
      const int frac_digits = pick(9);
      for (int i = 0; i < frac_digits; ++i) t += static_cast<char>('0' + pick(10));
    }
    // About three texts in forty are changed here: a "/-" tail, an exponent from -20 to 19, or
    // outer blanks.
    switch (pick(40)) {
      case 0:
        t += "/-";
        break;
      case 1:
        t += "e" + std::to_string(pick(40) - 20);
        break;
      case 2:
        t = " " + t + " ";
        break;
      default:
        break;
    }
    texts.emplace_back(std::move(t));
  }
  expect_same_as_sql(texts);
}

}  // namespace
}  // namespace kav::analysis
