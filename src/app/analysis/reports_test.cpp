/*
 * Tests runtime reports at three levels: the settings and limit functions alone,
 * build_runtime_report over a small set of rows, and the HTTP endpoint with its JSON. The expected
 * groups are worked out by hand from the inserted rows, so a changed row means new numbers in
 * several tests. Order matters in the comparisons, as groups come highest value first and ties go
 * by name.
 */
#include "app/analysis/reports.hpp"

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/analysis/analysis_test_support.hpp"
#include "app/storage/columns.hpp"

namespace kav::analysis {
namespace {

using nlohmann::json;
using testing::AnalysisDb;
using testing::insert_row;
using testing::TestServer;

// The valid columns for tests that call the functions without a server. source_file is not among
// them, which one of the cases below relies on.
ValidColumns fixed_columns() {
  return {storage::FIXED_DATA_COLUMNS.begin(), storage::FIXED_DATA_COLUMNS.end()};
}

TEST(ReportSettings, ValidationMessagesInTheirOrder) {
  struct Case {
    const char* group_by;
    const char* metric;
    const char* aggregation;
    const char* message;  // nullptr: valid
  };
  // The first row has a bad group-by and a bad aggregation, and the fourth a bad aggregation and
  // no metric; in both the earlier check decides the message. "COUNT" passes with the unknown
  // metric "nope" because count needs none.
  const Case cases[] = {
      {"nope", "", "median", "Select a valid group-by column."},
      {"", "cost", "sum", "Select a valid group-by column."},
      {"source_file", "cost", "sum", "Select a valid group-by column."},
      {"supplier", "", "median", "Select a valid aggregation."},
      {"supplier", "cost", "", "Select a valid aggregation."},
      {"supplier", "", " SUM ", "Select a valid metric column."},
      {"supplier", "nope", "avg", "Select a valid metric column."},
      {"supplier", "", "count", nullptr},
      {"supplier", "nope", "COUNT", nullptr},
      {" supplier ", " cost ", "Count_Distinct", nullptr},
  };
  for (const auto& c : cases) {
    const auto settings = normalise_report_settings(c.group_by, c.metric, c.aggregation, 25);
    const auto failure = validate_report_settings(fixed_columns(), settings);
    // Valid cases take their own branch, since a std::string cannot be built from a null pointer.
    if (c.message) {
      EXPECT_EQ(failure, std::optional<std::string>(c.message)) << c.group_by << "/" << c.aggregation;
    } else {
      EXPECT_EQ(failure, std::nullopt) << c.group_by << "/" << c.aggregation;
    }
  }
}

TEST(ReportLimit, ParsedThenClamped) {
  // Texts that are no integer, such as "12abc" and "1.5", fall back to 25 like an absent one. The
  // twenty-digit numbers saturate at the ends of the 64-bit range in the reader, and the clamp
  // then brings them to 500 and 1.
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
      {std::nullopt, 25},
      {"", 25},
      {"0", 25},
      {"abc", 25},
      {"12abc", 25},
      {"-3", 1},
      {"1000", 500},
      {" 40 ", 40},
      {"+7", 7},
      {"99999999999999999999", 500},
      {"-99999999999999999999", 1},
      {"1.5", 25},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(clamp_report_limit(parse_report_limit(text)), expected) << text.value_or("(absent)");
  }
  EXPECT_EQ(parse_report_limit("1000"), 1000);  // not clamped by the reader
}

class RuntimeReports : public AnalysisDb {
 protected:
  // Supplier A has costs 10, 1,000 and an empty text, B has 5, 5 and null, and a has 1. The rows
  // with a blank or null supplier carry 100 and 50, large enough to show in the results if such
  // groups were not dropped.
  void SetUp() override {
    AnalysisDb::SetUp();
    insert_row({{"supplier", "A"}, {"cost", "10"}, {"issue_date", "2024-04-10"}});
    insert_row({{"supplier", "A"}, {"cost", "1,000"}, {"issue_date", "2024-05-10"}});
    insert_row({{"supplier", "A"}, {"cost", ""}, {"issue_date", "2024-06-10"}});
    insert_row({{"supplier", "B"}, {"cost", "5"}, {"issue_date", "2024-04-11"}});
    insert_row({{"supplier", "B"}, {"cost", "5"}, {"issue_date", "2024-04-12"}});
    insert_row({{"supplier", "B"}, {"issue_date", "2024-04-13"}});  // cost null
    insert_row({{"supplier", "a"}, {"cost", "1"}});
    insert_row({{"supplier", " "}, {"cost", "100"}});
    insert_row({{"cost", "50"}});  // supplier null
  }

  std::vector<std::pair<std::string, double>> groups(const char* aggregation, const Filters& filters = {},
                                                     std::int64_t limit = 25, const DateRange& range = {}) {
    const RuntimeReport r =
        build_runtime_report(fixed_columns(), filters, "supplier", "cost", aggregation, limit, range);
    EXPECT_TRUE(r.ok) << r.message;
    std::vector<std::pair<std::string, double>> out;
    for (const auto& row : r.rows) out.emplace_back(row.group, row.value);
    return out;
  }
};

TEST_F(RuntimeReports, EachAggregationPerStoredGroupHighestFirst) {
  using G = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(groups("count"), (G{{"A", 3}, {"B", 3}, {"a", 1}}));
  EXPECT_EQ(groups("count_distinct"), (G{{"A", 3}, {"B", 1}, {"a", 1}}));  // "" counts, null not
  EXPECT_EQ(groups("sum"), (G{{"A", 1010}, {"B", 10}, {"a", 1}}));
  EXPECT_EQ(groups("max"), (G{{"A", 1000}, {"B", 5}, {"a", 1}}));
  EXPECT_EQ(groups("min"), (G{{"a", 1}, {"A", 0}, {"B", 0}}));  // blanks read as 0
  // Blank and null costs count as 0 and stay in the divisor, so A is 1010 over 3 rows and B is 10
  // over 3, not over 2.
  const G avg = groups("avg");
  ASSERT_EQ(avg.size(), 3u);
  EXPECT_EQ(avg[0].first, "A");
  EXPECT_DOUBLE_EQ(avg[0].second, 1010.0 / 3);
  EXPECT_DOUBLE_EQ(avg[1].second, 10.0 / 3);
}

TEST_F(RuntimeReports, FiltersDateRangeAndLimitNarrowTheGroups) {
  using G = std::vector<std::pair<std::string, double>>;
  Filters has_cost;
  has_cost.set("cost", std::string(storage::HAS_VALUE_FILTER_TOKEN));
  // The has-value token drops A's empty cost and B's null one, leaving two rows in each.
  EXPECT_EQ(groups("count", has_cost), (G{{"A", 2}, {"B", 2}, {"a", 1}}));
  Filters exact;
  exact.set("cost", "5");
  EXPECT_EQ(groups("sum", exact), (G{{"B", 10}}));
  EXPECT_EQ(groups("count", {}, 1), (G{{"A", 3}}));
  // All three B rows fall in the range, the first of them on its start date. A keeps just
  // 2024-05-10, and a has no issue_date, so B now comes first.
  EXPECT_EQ(groups("count", {}, 25, {"2024-04-11", "2024-05-31", "issue_date"}), (G{{"B", 3}, {"A", 1}}));

  // config returns the settings as normalised, including the metric "x", which is no valid column
  // but is ignored by count.
  const RuntimeReport r = build_runtime_report(fixed_columns(), {}, " supplier ", "x", " COUNT ", 7);
  EXPECT_EQ(
      runtime_report_json(r)["config"],
      json(
          {{"group_by_column", "supplier"}, {"metric_column", "x"}, {"aggregation", "count"}, {"limit", 7}}));
  EXPECT_EQ(r.message, "Report generated.");
}

// Its own fixture, so the rows that RuntimeReports inserts do not mix with those of the endpoint
// test.
class ReportApi : public AnalysisDb {};

TEST_F(ReportApi, AnswersTheReportOrItsValidationMessage) {
  insert_row({{"supplier", "A"}, {"cost", "10"}, {"fiscal_year", "FY 2024-25"}});
  insert_row({{"supplier", "A"}, {"cost", ""}, {"fiscal_year", "FY 2023-24"}});
  insert_row({{"supplier", "B"}, {"cost", "3"}, {"fiscal_year", "FY 2024-25"}});
  TestServer server;
  // Every reply must have status 200, as a report that fails validation is still a normal answer,
  // with ok false and a message.
  auto get = [&](const std::string& query) {
    auto res = server.client().Get("/api/runtime-report" + query);
    EXPECT_TRUE(res && res->status == 200) << query;
    return res ? json::parse(res->body) : json();
  };

  const json none = get("");
  EXPECT_EQ(none, json({{"ok", false},
                        {"message", "Select a valid group-by column."},
                        {"rows", json::array()},
                        {"config", json::object()}}));
  EXPECT_EQ(get("?rb_group_by=supplier&rb_agg=")["message"], "Select a valid aggregation.");

  const json counted = get("?rb_group_by=supplier");  // rb_agg absent: count
  EXPECT_EQ(counted["rows"], json::parse(R"([{"group":"A","value":2.0},{"group":"B","value":1.0}])"));
  EXPECT_EQ(counted["config"]["aggregation"], "count");

  // hf_cost leaves out A's row with the empty cost, so its count falls from 2 to 1.
  EXPECT_EQ(get("?rb_group_by=supplier&hf_cost=on")["rows"],
            json::parse(R"([{"group":"A","value":1.0},{"group":"B","value":1.0}])"));
  // The fiscal year leaves one row, A's with the empty cost, and its sum is 0 rather than null.
  EXPECT_EQ(get("?rb_group_by=supplier&rb_agg=sum&rb_metric=cost&budget_fy=FY%202023-24")["rows"],
            json::parse(R"([{"group":"A","value":0.0}])"));

  // These go through both the reader and the clamp: 0 and abc become 25 in the first, -3 and 1000
  // become 1 and 500 in the second.
  const std::map<std::string, int> limits = {
      {"", 25}, {"&rb_limit=0", 25}, {"&rb_limit=abc", 25}, {"&rb_limit=-3", 1}, {"&rb_limit=1000", 500}};
  for (const auto& [param, limit] : limits) {
    EXPECT_EQ(get("?rb_group_by=supplier" + param)["config"]["limit"], limit) << param;
  }
  EXPECT_EQ(get("?rb_group_by=supplier&rb_limit=1")["rows"].size(), 1u);
}

}  // namespace
}  // namespace kav::analysis
