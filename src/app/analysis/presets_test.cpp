/*
 * Tests report presets in two ways: directly, through save_preset, get_presets and rows inserted
 * with SQL, and through POST requests to a TestServer. The direct tests pin the exact JSON text
 * that filters are stored as, and what unreadable texts come back as. The HTTP tests check the
 * flashed message and the redirect, then look in report_presets for what the request left behind.
 * Tests that count rows expect the table to hold no presets at their start.
 */
#include "app/analysis/presets.hpp"

#include <gtest/gtest.h>

#include "app/analysis/analysis_test_support.hpp"
#include "app/analysis/reports_routes.hpp"
#include "app/normalise/regex.hpp"
#include "app/shell/params.hpp"

namespace kav::analysis {
namespace {

using testing::AnalysisDb;
using testing::flashed;
using testing::TestServer;
using Entries = std::vector<Filters::Entry>;
using Messages = std::vector<shell::Message>;

Filters filters_of(const Entries& entries) {
  Filters f;
  for (const auto& [c, v] : entries) f.set(c, v);
  return f;
}

class Presets : public AnalysisDb {
 protected:
  // The vector of pairs keeps the order of the fields and lets a name appear twice. The checks are
  // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value, so
  // callers test the result before reading it.
  httplib::Result post(const TestServer& server, const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [k, v] : fields) {
      if (!body.empty()) body += '&';
      body += shell::url_encode(k) + "=" + shell::url_encode(v);
    }
    auto res = server.client().Post(path, body, "application/x-www-form-urlencoded");
    EXPECT_TRUE(res);
    if (res) {
      EXPECT_EQ(res->status, 302) << path;
      EXPECT_EQ(res->get_header_value("Location"), "/#report");
    }
    return res;
  }
};

// The stored text of the filters a preset is saved with, and the filters it reads back as.
std::pair<std::string, Filters> stored_filters(const Filters& filters) {
  // Emptying the table first makes the new row the only one, so both the query and at(0) find it.
  storage::execute("DELETE FROM report_presets");
  save_preset("p", "supplier", "", "count", filters);
  const auto rows = storage::query("SELECT filters_json FROM report_presets");
  EXPECT_EQ(rows.size(), 1u);
  return {rows.empty() ? "" : rows[0].text(0), get_presets().at(0).filters};
}

// The filters of a preset stored as `text` (by an older version, say).
Filters filters_read_from(const std::string& text) {
  // The row is written with SQL because save_preset builds the filter text itself and could not
  // store a broken one.
  storage::execute("DELETE FROM report_presets");
  storage::execute(
      "INSERT INTO report_presets (name, group_by_column, metric_column, aggregation, filters_json,"
      " created_at) VALUES ('x', 'supplier', NULL, 'count', ?, '2024-01-01T00:00:00')",
      {text});
  return get_presets().at(0).filters;
}

TEST_F(Presets, FiltersAreStoredInTheOneFixedLayout) {
  struct Case {
    Entries filters;
    const char* text;
  };
  const Case cases[] = {
      {{}, "{}"},
      {{{"supplier", "A"}}, R"({"supplier": "A"})"},
      {{{"quarter", " Q2 "}, {"cost", "__HAS_VALUE__"}}, R"({"quarter": " Q2 ", "cost": "__HAS_VALUE__"})"},
      {{{"medicine_name", "Caf\xC3\xA9 \xC3\x89"}}, R"({"medicine_name": "Caf\u00e9 \u00c9"})"},
      {{{"medicine_name", "\xF0\x9F\x98\x80 \xE0\xA4\x95 \xEF\xBB\xBF"}},
       R"({"medicine_name": "\ud83d\ude00 \u0915 \ufeff"})"},
      {{{"supplier", "q\"b\\s/\n\r\t\b\f\x01\x7F"}}, R"({"supplier": "q\"b\\s/\n\r\t\b\f\u0001\u007f"})"},
      {{{"supplier", "bad\xFF"}}, R"({"supplier": "bad\ufffd"})"},
  };
  for (const auto& c : cases) {
    const auto [text, read_back] = stored_filters(filters_of(c.filters));
    EXPECT_EQ(text, c.text);
    // Just the number of entries is compared, as the stray byte 0xFF reads back as U+FFFD and so
    // differs from what was saved.
    EXPECT_EQ(read_back.entries().size(), c.filters.size()) << text;
  }
  const Filters astral = filters_of({{"a", "\xF0\x9F\x98\x80"}, {"b", "x"}});
  EXPECT_EQ(stored_filters(astral).second, astral);  // order kept too
}

TEST_F(Presets, UnreadableFilterTextsGiveNoFilters) {
  // The empty text is caught before parsing; null, the array and the quoted text parse but are not
  // objects; the other two fail to parse, which gives a discarded value instead of an exception.
  for (const char* text : {"", "null", "not json", "[1, 2]", "\"text\"", "{\"a\": "}) {
    EXPECT_TRUE(filters_read_from(text).empty()) << text;
  }
  EXPECT_EQ(filters_read_from(R"({"a": 1, "b": "x", "c": null, "d": ["y"]})").entries(),
            (Entries{{"b", "x"}}));
}

TEST_F(Presets, SaveRefusesAMissingNameOrInvalidSettings) {
  TestServer server;
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    const char* message;
  };
  // The first case has a blank name and bad settings, and shows that the name is checked first;
  // the third shows group-by ahead of aggregation. An empty rb_agg counts as present, so the
  // default of count does not replace it.
  const Case cases[] = {
      {{{"preset_name", "  "}, {"rb_group_by", "nope"}, {"rb_agg", "median"}}, "Preset name is required."},
      {{{"rb_group_by", "supplier"}}, "Preset name is required."},
      {{{"preset_name", "P"}, {"rb_group_by", "nope"}, {"rb_agg", "median"}},
       "Preset not saved: Select a valid group-by column."},
      {{{"preset_name", "P"}, {"rb_group_by", "supplier"}, {"rb_agg", "median"}},
       "Preset not saved: Select a valid aggregation."},
      {{{"preset_name", "P"}, {"rb_group_by", "supplier"}, {"rb_agg", ""}},
       "Preset not saved: Select a valid aggregation."},
      {{{"preset_name", "P"}, {"rb_group_by", "supplier"}, {"rb_agg", "sum"}},
       "Preset not saved: Select a valid metric column."},
  };
  for (const auto& c : cases) {
    auto res = post(server, "/presets/save", c.fields);
    ASSERT_TRUE(res);
    EXPECT_EQ(flashed(res), (Messages{{c.message, "danger"}}));
  }
  EXPECT_TRUE(get_presets().empty());
}

TEST_F(Presets, SavedWithNormalisedSettingsAndExactFilters) {
  TestServer server;
  // Of the f_ fields, medicine_name and the first quarter survive: supplier is empty, nope and
  // source_file are not valid columns, and the second quarter is a repeat. hf_cost lacks the f_
  // prefix. Settings are trimmed, but the filter value " Q2 " keeps its spaces.
  auto res = post(server, "/presets/save",
                  {{"preset_name", " By supplier "},
                   {"f_medicine_name", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
                   {"rb_group_by", " supplier "},
                   {"f_supplier", ""},
                   {"f_nope", "x"},
                   {"f_source_file", "a.pdf"},
                   {"hf_cost", "1"},
                   {"f_quarter", " Q2 "},
                   {"f_quarter", "Q3"},
                   {"rb_metric", " cost "},
                   {"rb_agg", " SUM "}});
  ASSERT_TRUE(res);
  EXPECT_EQ(flashed(res), (Messages{{"Report preset saved.", "success"}}));
  post(server, "/presets/save", {{"preset_name", "Counts"}, {"rb_group_by", "quarter"}});

  const auto rows = storage::query(
      "SELECT name, group_by_column, metric_column, aggregation, filters_json, created_at"
      " FROM report_presets ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text(0), "By supplier");
  EXPECT_EQ(rows[0].text(1), "supplier");
  EXPECT_EQ(rows[0].text(2), "cost");
  EXPECT_EQ(rows[0].text(3), "sum");
  EXPECT_EQ(rows[0].text(4), R"({"medicine_name": "Caf\u00e9 \ud83d\ude00", "quarter": " Q2 "})");
  EXPECT_TRUE(normalise::Regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)").full_match(rows[0].text(5)));
  EXPECT_EQ(rows[1].text(3), "count");  // absent rb_agg
  EXPECT_EQ(rows[1].text(4), "{}");

  const auto presets = get_presets();
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0].name, "Counts");  // newest first
  EXPECT_EQ(presets[1].filters.entries(),
            (Entries{{"medicine_name", "Caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"quarter", " Q2 "}}));
  const auto one = get_preset(presets[1].id);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->metric_column, std::optional<std::string>("cost"));
  EXPECT_FALSE(get_preset(presets[0].id + 100));
}

TEST_F(Presets, StoredTextThatIsNoJsonReadsAsNoFilters) {
  // save_preset binds the metric as a text even when it is empty, so a null metric_column has to
  // be inserted directly. It must read as no value, and become JSON null.
  storage::execute(
      "INSERT INTO report_presets (name, group_by_column, metric_column, aggregation,"
      " filters_json, created_at) VALUES ('x', 'supplier', NULL, 'count', '{broken', '2024-01-01T00:00:00')");
  const auto presets = get_presets();
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_TRUE(presets[0].filters.empty());
  EXPECT_EQ(presets[0].metric_column, std::nullopt);
  EXPECT_TRUE(preset_json(presets[0])["metric_column"].is_null());
}

TEST_F(Presets, DeleteByIdInThePath) {
  save_preset("one", "supplier", "", "count", {});
  save_preset("two", "supplier", "", "count", {});
  const std::int64_t first = get_presets().back().id;
  TestServer server;
  // Leading zeros name the same id; ids beyond the 64-bit range name no preset.
  for (const std::string& id :
       {"00" + std::to_string(first), std::string("987654"), std::string("9223372036854775807"),
        std::string("9223372036854775808"), std::string("99999999999999999999")}) {
    // The first id alone matches a row. 9223372036854775807 still reaches delete_preset, while one
    // more makes parse_preset_id return nothing; the handler flashes the same message either way.
    auto res = post(server, "/presets/delete/" + id, {});
    ASSERT_TRUE(res);
    EXPECT_EQ(flashed(res), (Messages{{"Preset deleted.", "success"}})) << id;
  }
  const auto left = get_presets();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "two");

  // These requests bypass post, which expects a redirect: the route takes digits, so letters, a
  // sign or a missing id match no handler.
  for (const char* path : {"/presets/delete/abc", "/presets/delete/-1", "/presets/delete/"}) {
    auto no_id = server.client().Post(path, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(no_id);
    EXPECT_EQ(no_id->status, 404) << path;
  }
  auto wrong_method = server.client().Get("/presets/delete/1");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(get_presets().size(), 1u);
}

}  // namespace
}  // namespace kav::analysis
