// The dashboard load: preset and report rules, budget-year scoping, the automatic ingestion
// and its message, and the rendered page through the application with the dashboard's handlers.
#include "app/dashboard/dashboard.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/analysis/listing_routes.hpp"
#include "app/analysis/presets.hpp"
#include "app/dashboard/dashboard_test_support.hpp"
#include "app/ingest/ingestion_lock.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "app/storage/settings.hpp"
#include "base/utf8.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"

namespace kav::dashboard {
namespace {

using nlohmann::json;
using Cells = std::vector<std::pair<std::string, std::string>>;

void insert_row(const std::string& source_file, const Cells& cells) {
  std::string names = "source_file, source_page, ingested_at";
  std::string marks = "?, 1, ?";
  storage::Params params{source_file, std::string("2025-01-10T09:00:00")};
  for (const auto& [name, value] : cells) {
    names += ", " + storage::quote_identifier(name);
    marks += ", ?";
    params.emplace_back(value);
  }
  storage::execute("INSERT INTO pdf_records (" + names + ") VALUES (" + marks + ")", params);
}

Cells item(const std::string& name, const std::string& supplier, const std::string& qty,
           const std::string& cost, const std::string& fy, const std::string& quarter,
           const std::string& category = "DRUG") {
  return {{"medicine_name", name}, {"supplier", supplier},        {"issue_qty", qty},
          {"cost", cost},          {"fiscal_year", fy},           {"quarter", quarter},
          {"category", category},  {"issue_number", "IV/" + name}};
}

shell::Params params(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  shell::Params p;
  for (const auto& [k, v] : pairs) p.add(k, v);
  return p;
}

// Writes a voucher of `rows` sample items into `folder` (created when missing).
void put_voucher(const std::string& name, int rows, int first_serial = 1,
                 const std::string& folder = "fixed") {
  std::filesystem::create_directories(folder);
  kav::testing::VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(rows, first_serial);
  std::ofstream(folder + "/" + name, std::ios::binary) << kav::testing::make_voucher_pdf(layout);
}

class DashboardLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    storage::init_dynamic_schema();
    insert_row("q2.pdf", item("Paracetamol", "Medi Supplies", "100", "500.0", "FY 2024-25", "Q2"));
    insert_row("q2.pdf", item("Amoxicillin", "Care Pharma", "20", "300.0", "FY 2024-25", "Q2"));
    insert_row("q3.pdf", item("Gloves", "City Surgicals", "50", "250.0", "FY 2024-25", "Q3", "SURGICAL"));
    insert_row("old.pdf", item("Paracetamol", "Care Pharma", "40", "200.0", "FY 2023-24", "Q4"));
  }

  json load(const shell::Params& query) {
    return dashboard_context(gather_dashboard(query, read_page_settings()));
  }

  // Saves a preset and returns its id.
  std::int64_t save_preset(const std::string& group_by, const std::string& metric, const std::string& agg,
                           const Cells& filters) {
    analysis::Filters f;
    for (const auto& [k, v] : filters) f.set(k, v);
    analysis::save_preset("p", group_by, metric, agg, f);
    return analysis::get_presets().front().id;
  }

  kav::testing::TempRunDir run_;
};

std::vector<std::string> groups_of(const json& report) {
  std::vector<std::string> out;
  for (const auto& r : report["rows"]) out.push_back(r["group"]);
  return out;
}

TEST(DashboardFresh, FreshInstallationDefaults) {
  kav::testing::TempRunDir run;
  storage::init_dynamic_schema();
  const PageSettings settings = read_page_settings();
  EXPECT_EQ(settings.fixed_pdf_folder, "pdf_input");
  EXPECT_EQ(settings.institution_name, "");
  // pdf_input does not exist: nothing happens.
  EXPECT_FALSE(run_automatic_ingestion(settings.fixed_pdf_folder));

  const json c = dashboard_context(gather_dashboard({}, settings));
  EXPECT_EQ(c["fixed_pdf_folder"], "pdf_input");
  EXPECT_EQ(c["default_pdf_folder"], "pdf_input");
  EXPECT_EQ(c["institution_name"], "");
  EXPECT_EQ(c["runtime_report"]["ok"], false);
  EXPECT_EQ(c["runtime_report"]["message"], "Choose report settings and click Build Report.");
  EXPECT_EQ(c["runtime_report"]["config"],
            (json{{"group_by_column", ""}, {"metric_column", ""}, {"aggregation", "count"}, {"limit", 25}}));
  EXPECT_EQ(c["selected_budget_fy"], normalise::current_fiscal_year());
  EXPECT_EQ(c["budget_fy_options"], json::array({normalise::current_fiscal_year()}));
  EXPECT_TRUE(c["selected_preset_id"].is_null());
  EXPECT_EQ(c["rows"], json::array());
  EXPECT_EQ(c["source_files"], json::array());
  EXPECT_EQ(c["columns"].size(), 14u);
  ASSERT_EQ(c["filter_columns"].size(), 13u);
  EXPECT_EQ(c["filter_columns"][0]["canonical"], "medicine_name");
  EXPECT_EQ(c["has_value_filter_columns"].size(), 6u);
  EXPECT_EQ(c["has_value_filter_token"], "__HAS_VALUE__");
  EXPECT_EQ(c["ingestion_status"]["files_count"], 0);
}

TEST_F(DashboardLoad, ClearedFixedFolderRunsNoIngestion) {
  storage::save_setting("fixed_pdf_folder", "");
  put_voucher("new.pdf", 2, 1, "pdf_input");
  const PageSettings settings = read_page_settings();
  EXPECT_EQ(settings.fixed_pdf_folder, "");
  EXPECT_FALSE(run_automatic_ingestion(settings.fixed_pdf_folder));
  EXPECT_EQ(load({})["fixed_pdf_folder"], "");
  EXPECT_EQ(load({})["insights"]["total_rows"], 4);
  // The same folder as the default setting is read.
  EXPECT_TRUE(run_automatic_ingestion("pdf_input"));
}

TEST_F(DashboardLoad, PresetFillsWhatTheRequestLeavesEmpty) {
  const std::int64_t id = save_preset(
      "supplier", "cost", "sum", {{"medicine_name", "Paracetamol"}, {"bogus", "x"}, {"batch_number", ""}});
  const std::string pid = std::to_string(id);

  struct Case {
    const char* name;
    shell::Params query;
    json filters;                     // effective filters
    std::string aggregation;          // of the built report's config
    std::vector<std::string> groups;  // report groups
  };
  const std::vector<Case> cases = {
      // The preset's valid, non-empty filters and all of its report settings.
      {"preset alone",
       params({{"preset_id", pid}}),
       {{"medicine_name", "Paracetamol"}},
       "sum",
       {"Medi Supplies", "Care Pharma"}},
      // A filter of the request's own replaces the preset's filters entirely.
      {"own filter",
       params({{"preset_id", pid}, {"f_supplier", "Care Pharma"}}),
       {{"supplier", "Care Pharma"}},
       "sum",
       {"Care Pharma"}},
      {"own has-value switch",
       params({{"preset_id", pid}, {"hf_cost", "1"}}),
       {{"cost", "__HAS_VALUE__"}},
       "sum",
       {"Care Pharma", "Medi Supplies", "City Surgicals"}},
      // An empty f_ parameter is no filter, so the preset's filters still apply.
      {"empty own filter",
       params({{"preset_id", pid}, {"f_supplier", ""}}),
       {{"medicine_name", "Paracetamol"}},
       "sum",
       {"Medi Supplies", "Care Pharma"}},
      // rb_agg present but empty takes the preset's aggregation; a sent one wins.
      {"empty rb_agg",
       params({{"preset_id", pid}, {"rb_agg", ""}}),
       {{"medicine_name", "Paracetamol"}},
       "sum",
       {"Medi Supplies", "Care Pharma"}},
      {"own rb_agg",
       params({{"preset_id", pid}, {"rb_agg", "count"}}),
       {{"medicine_name", "Paracetamol"}},
       "count",
       {"Care Pharma", "Medi Supplies"}},
      {"own group-by",
       params({{"preset_id", pid}, {"rb_group_by", "quarter"}}),
       {{"medicine_name", "Paracetamol"}},
       "sum",
       {"Q2", "Q4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json ctx = load(c.query);
    EXPECT_EQ(ctx["selected_preset_id"], id);
    EXPECT_EQ(ctx["filters"], c.filters);
    const json& report = ctx["runtime_report"];
    EXPECT_EQ(report["ok"], true) << report["message"];
    EXPECT_EQ(report["config"]["aggregation"], c.aggregation);
    EXPECT_EQ(groups_of(report), c.groups);
  }
}

TEST_F(DashboardLoad, PresetIdThatFindsNothing) {
  const std::int64_t id = save_preset("supplier", "", "count", {{"medicine_name", "Gloves"}});
  analysis::delete_preset(id);
  struct Case {
    std::string preset_id;
    json selected;
  };
  for (const auto& c : std::vector<Case>{{std::to_string(id), id},
                                         {"0", 0},
                                         {" 7 ", 7},
                                         {"abc", nullptr},
                                         {"1.5", nullptr},
                                         {"", nullptr},
                                         {"99999999999999999999", nullptr}}) {
    SCOPED_TRACE(c.preset_id);
    const json ctx = load(params({{"preset_id", c.preset_id}}));
    EXPECT_EQ(ctx["selected_preset_id"], c.selected);
    EXPECT_EQ(ctx["filters"], json::object());
    EXPECT_EQ(ctx["runtime_report"]["message"], DEFAULT_REPORT_MESSAGE);
    EXPECT_EQ(ctx["rows"].size(), 4u);
  }
}

TEST_F(DashboardLoad, EmptyAggregationWithoutPresetFails) {
  const json report = load(params({{"rb_group_by", "supplier"}, {"rb_agg", ""}}))["runtime_report"];
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["message"], "Select a valid aggregation.");
  // Absent means count.
  EXPECT_EQ(load(params({{"rb_group_by", "supplier"}}))["runtime_report"]["ok"], true);
}

TEST_F(DashboardLoad, ReportLimitIsClampedOnlyWhenBuilt) {
  struct Case {
    shell::Params query;
    json limit;
  };
  const std::vector<Case> cases = {
      {params({{"rb_limit", "1000"}}), 1000},
      {params({{"rb_limit", "1000"}, {"rb_group_by", "supplier"}}), 500},
      {params({{"rb_limit", "0"}}), 25},
      {params({{"rb_limit", "x"}}), 25},
      {params({{"rb_limit", "-3"}, {"rb_group_by", "supplier"}}), 1},
      {params({{"rb_limit", "2"}, {"rb_group_by", "supplier"}}), 2},
  };
  for (const auto& c : cases) {
    const json report = load(c.query)["runtime_report"];
    EXPECT_EQ(report["config"]["limit"], c.limit) << report.dump();
  }
  EXPECT_EQ(load(params({{"rb_limit", "2"}, {"rb_group_by", "supplier"}}))["runtime_report"]["rows"].size(),
            2u);
}

TEST_F(DashboardLoad, BlankGroupByIsBuiltAndRejected) {
  const json report = load(params({{"rb_group_by", "  "}}))["runtime_report"];
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["message"], "Select a valid group-by column.");
}

TEST_F(DashboardLoad, BudgetYearScopesRowsFiguresReportAndFiles) {
  const json scoped = load(params({{"budget_fy", " FY 2024-25 "}, {"rb_group_by", "fiscal_year"}}));
  EXPECT_EQ(scoped["selected_budget_fy"], "FY 2024-25");
  EXPECT_EQ(scoped["filters"], (json{{"fiscal_year", "FY 2024-25"}}));
  EXPECT_EQ(scoped["rows"].size(), 3u);
  EXPECT_EQ(scoped["insights"]["total_rows"], 3);
  EXPECT_EQ(groups_of(scoped["runtime_report"]), std::vector<std::string>{"FY 2024-25"});
  ASSERT_EQ(scoped["source_files"].size(), 2u);
  for (const auto& f : scoped["source_files"]) EXPECT_NE(f["source_file"], "old.pdf");
  EXPECT_EQ(scoped["budget_fy_options"],
            json::array({normalise::current_fiscal_year(), "FY 2024-25", "FY 2023-24"}));
  // Ledger of that year: consumed is cost with the service charge, in Q2 and Q3.
  EXPECT_NEAR(scoped["insights"]["budget"]["total_consumed"].get<double>(), (500 + 300 + 250) * 1.07, 1e-9);

  const json all = load({});
  EXPECT_EQ(all["selected_budget_fy"], normalise::current_fiscal_year());
  EXPECT_EQ(all["filters"], json::object());
  EXPECT_EQ(all["rows"].size(), 4u);
  EXPECT_EQ(all["source_files"].size(), 3u);
  EXPECT_EQ(all["insights"]["budget"]["total_consumed"], 0.0);

  // A fiscal-year filter of its own also picks the ledger's year.
  EXPECT_EQ(load(params({{"f_fiscal_year", "FY 2023-24"}}))["selected_budget_fy"], "FY 2023-24");
}

TEST_F(DashboardLoad, RowsFiltersAndPerFileTotals) {
  const json c =
      load(params({{"f_medicine_name", "Paracetamol"}, {"f_nonsense", "x"}, {"date_column", "bogus"}}));
  EXPECT_EQ(c["filters"], (json{{"medicine_name", "Paracetamol"}}));
  EXPECT_EQ(c["date_column"], "issue_date");
  ASSERT_EQ(c["rows"].size(), 2u);
  EXPECT_EQ(c["selected_columns"][0], "source_file");
  // Totals cover the listed rows only: q2.pdf shows its Paracetamol line alone.
  EXPECT_EQ(c["source_file_issue_totals"]["q2.pdf"]["subtotal"], 500.0);
  EXPECT_EQ(c["source_file_issue_totals"].size(), 2u);
  // Choices do not follow the filters.
  EXPECT_EQ(c["filter_values"]["supplier"], json::array({"Care Pharma", "City Surgicals", "Medi Supplies"}));
}

TEST_F(DashboardLoad, AutomaticIngestionMessageAndCategory) {
  storage::save_setting("fixed_pdf_folder", "fixed");
  put_voucher("a.pdf", 3);
  auto message = run_automatic_ingestion(read_page_settings().fixed_pdf_folder);
  ASSERT_TRUE(message);
  EXPECT_EQ(*message,
            (shell::Message{"Auto-ingested 3 rows from 1 new file(s) in fixed folder.", "success"}));
  // The rows are part of the same load.
  EXPECT_EQ(load({})["insights"]["total_rows"], 4 + 3);
  // Nothing new: no message.
  EXPECT_FALSE(run_automatic_ingestion("fixed"));

  // A file that cannot be read is reported as a failure, and the readable one is taken in.
  std::ofstream("fixed/broken.pdf") << "%PDF-1.4 not really";
  put_voucher("b.pdf", 2, 20);
  message = run_automatic_ingestion("fixed");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->category, "danger");
  EXPECT_TRUE(
      message->text.starts_with("Auto-ingested 2 rows from 2 new file(s) in fixed folder. Failed to parse 1 "
                                "file(s): broken.pdf"))
      << message->text;
}

// A load does not queue behind a run in progress: it gives up on the lock after about a
// second, reads nothing, says so, and the files are read by a later load.
TEST(DashboardLock, ALoadDoesNotWaitForARunInProgress) {
  kav::testing::TempRunDir run;
  kav::testing::AppServer server(testing::make_dashboard_application(run.path()));
  auto client = server.client();
  ASSERT_EQ(client.Get("/")->status, 200);
  storage::save_setting("fixed_pdf_folder", "fixed");
  put_voucher("new.pdf", 2);
  {
    const ingest::IngestionLock other_run = ingest::hold_ingestion_lock();
    auto res = client.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find(RUN_IN_PROGRESS_MESSAGE), std::string::npos);
    EXPECT_NE(res->body.find("class=\"message warning\""), std::string::npos);
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM pdf_records")[0].integer(0), 0);
    // The status answers meanwhile too.
    EXPECT_EQ(client.Get("/api/ingestion-status")->status, 200);
  }
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("Auto-ingested 2 rows from 1 new file(s) in fixed folder."), std::string::npos);
  EXPECT_EQ(res->body.find(RUN_IN_PROGRESS_MESSAGE), std::string::npos);
}

// The latest run's files are shown by name with what became of each, escaped; a file that
// gave no rows is listed under the source files with 0 rows and can be viewed.
TEST(DashboardOutcomes, TheLatestRunListsEveryFile) {
  kav::testing::TempRunDir run;
  kav::testing::AppServer server(testing::make_dashboard_application(run.path()));
  auto client = server.client();
  ASSERT_EQ(client.Get("/")->status, 200);
  EXPECT_EQ(client.Get("/")->body.find("id=\"run-outcomes\""), std::string::npos);
  storage::save_setting("fixed_pdf_folder", "fixed");
  put_voucher("good.pdf", 2);
  std::ofstream("fixed/<scan>.pdf", std::ios::binary) << kav::testing::write_pdf({kav::testing::PdfPage()});

  auto res = client.Get("/");
  ASSERT_EQ(res->status, 200);
  const std::string& page = res->body;
  EXPECT_NE(page.find("<details class=\"outcomes\" id=\"run-outcomes\" open>"), std::string::npos);
  EXPECT_NE(page.find("1 stored, 1 without rows or failed"), std::string::npos);
  EXPECT_NE(
      page.find(
          "<span class=\"outcome-name\"><bdi>&lt;scan&gt;.pdf</bdi></span> <span class=\"outcome-text\">"
          "<bdi>no item rows: no text on any page (image-only pages, a scan?)</bdi></span>"),
      std::string::npos);
  EXPECT_NE(page.find("<span class=\"outcome-name\"><bdi>good.pdf</bdi></span> <span class=\"outcome-text\">"
                      "<bdi>stored: 2 rows</bdi></span>"),
            std::string::npos);
  EXPECT_NE(page.find("href=\"/source-file/view?source_file=%3Cscan%3E.pdf\""), std::string::npos);
  EXPECT_EQ(client.Get("/source-file/view?source_file=%3Cscan%3E.pdf")->status, 200);
  // Every file of the list links to what was read from it.
  EXPECT_NE(page.find("<a class=\"outcome-check\" href=\"/source-file/check?source_file=%3Cscan%3E.pdf\">"),
            std::string::npos);
  EXPECT_NE(page.find("<a class=\"outcome-check\" href=\"/source-file/check?source_file=good.pdf\">"),
            std::string::npos);
}

// The page through the real server: the message shows on the same render, data is escaped.
TEST(DashboardPage, RendersEscapedDataAndTheAutomaticMessage) {
  kav::testing::TempRunDir run;
  kav::testing::AppServer server(testing::make_dashboard_application(run.path()));
  auto client = server.client();
  ASSERT_EQ(client.Get("/")->status, 200);  // creates the tables

  const std::string evil = "<script>alert(1)</script>";
  insert_row("x\"<b>.pdf", item(evil, "A & B", "2", "1250", "FY 2024-25", "Q3"));
  storage::save_setting("institution_name", "<i>Ward</i>");
  storage::save_setting("fixed_pdf_folder", "fixed");
  put_voucher("new.pdf", 2);

  auto res = client.Get("/?rb_group_by=medicine_name&f_medicine_name=" + shell::url_encode(evil));
  ASSERT_EQ(res->status, 200);
  const std::string& page = res->body;
  EXPECT_EQ(page.find(evil), std::string::npos);
  EXPECT_EQ(page.find("<i>Ward"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;i&gt;Ward&lt;/i&gt;"), std::string::npos);
  EXPECT_NE(page.find("A &amp; B"), std::string::npos);
  // The chart data is JSON whose '<' cannot end the script block.
  const auto json_start = page.find("<script type=\"application/json\" id=\"chart-data\">");
  ASSERT_NE(json_start, std::string::npos);
  const auto json_end = page.find("</script>", json_start);
  const std::string chart_json = page.substr(json_start, json_end - json_start);
  EXPECT_NE(chart_json.find("\\u003cscript\\u003e"), std::string::npos);
  // Money through inr: the cost cell and the per-file total.
  EXPECT_NE(page.find("\u20B91,250.00"), std::string::npos);
  EXPECT_NE(page.find("\u20B91,337.50"), std::string::npos);  // 1250 with 7 %
  // The automatic run's message on this very render, and it is taken.
  EXPECT_NE(page.find("Auto-ingested 2 rows from 1 new file(s) in fixed folder."), std::string::npos);
  EXPECT_NE(page.find("class=\"message success\""), std::string::npos);
  // The quarter choices always offer Q1.
  EXPECT_NE(page.find("<option>Q1"), std::string::npos);
  // The delete form names the file as stored, escaped; the ingested voucher can be viewed.
  EXPECT_NE(page.find("name=\"source_file\" value=\"x&quot;&lt;b&gt;.pdf\""), std::string::npos);
  EXPECT_NE(page.find("href=\"/source-file/view?source_file=new.pdf\""), std::string::npos);

  res = client.Get("/");
  EXPECT_EQ(res->body.find("Auto-ingested"), std::string::npos);
}

// Request parameters come as any bytes; the page is UTF-8 all the same, with U+FFFD for
// each malformed sequence wherever a parameter is shown or kept in the page's forms.
TEST(DashboardPage, MalformedUtf8InTheRequestIsReplacedOnThePage) {
  kav::testing::TempRunDir run;
  kav::testing::AppServer server(testing::make_dashboard_application(run.path()));
  auto client = server.client();
  client.set_url_encode(false);
  auto res =
      client.Get("/?f_medicine_name=Para%FF%C3&from_date=2024%E2%82&rb_group_by=supplier&rb_metric=x%C0%AF");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string& page = res->body;
  EXPECT_TRUE(base::is_valid_utf8(page));
  const std::string r = "\uFFFD";
  EXPECT_NE(page.find("Para" + r + r), std::string::npos);
  EXPECT_NE(page.find("value=\"2024" + r + "\""), std::string::npos);
}

// A right-to-left override in a stored name would show "invoice\u202Efdp.exe" as
// "invoiceexe.pdf": the page shows the control as a mark and isolates every stored text,
// while the data and the JSON answers keep the character as read.
TEST(DashboardPage, BidiControlsShowAsMarksAndStayInTheData) {
  kav::testing::TempRunDir run;
  kav::testing::AppServer server(kav::testing::make_test_application(run.path(), [](shell::Application& app) {
    testing::mount_dashboard(app);
    app.get("/api/rows", analysis::api_rows);
  }));
  auto client = server.client();
  ASSERT_EQ(client.Get("/")->status, 200);  // creates the tables
  const std::string rlo = "\u202E";
  const std::string name = "invoice" + rlo + "fdp.exe";
  insert_row("scan" + rlo + "fdp.exe", item(name, "Care Pharma", "2", "10", "FY 2024-25", "Q3"));
  storage::save_setting("institution_name", "Ward\u2067 7");

  auto res = client.Get("/?rb_group_by=medicine_name&f_medicine_name=" + shell::url_encode(name));
  ASSERT_EQ(res->status, 200);
  std::string page = res->body;
  const std::string mark = "<span class=\"bidi-mark\">U+202E</span>";
  EXPECT_NE(page.find("<tr><td><bdi>scan" + mark + "fdp.exe</bdi><td>"), std::string::npos);  // row
  EXPECT_NE(page.find("<td><bdi>invoice" + mark + "fdp.exe</bdi><td>"), std::string::npos);   // row
  EXPECT_NE(page.find("<td class=\"file-name\"><bdi>scan" + mark + "fdp.exe</bdi></td>"),
            std::string::npos);  // files
  EXPECT_NE(page.find("<td><bdi>invoice" + mark + "fdp.exe</bdi></td><td class=\"num\">"),
            std::string::npos);  // report
  EXPECT_NE(page.find("<b><bdi>Item Name / Medicine Name</bdi></b> <bdi>invoice" + mark + "fdp.exe</bdi>"),
            std::string::npos);  // chip
  EXPECT_NE(page.find(" dir=\"auto\" selected>invoice[U+202E]fdp.exe</option>"), std::string::npos);
  EXPECT_NE(page.find("<bdi>Ward<span class=\"bidi-mark\">U+2067</span> 7</bdi>"), std::string::npos);
  EXPECT_NE(page.find("<title>\u2068Ward[U+2067] 7\u2069 \u2013"), std::string::npos);
  // The raw character is left only where nothing shows it: the chart data and attribute values.
  const auto script = page.find("<script type=\"application/json\" id=\"chart-data\">");
  ASSERT_NE(script, std::string::npos);
  page.erase(script, page.find("</script>", script) - script);
  for (auto at = page.find(rlo); at != std::string::npos; at = page.find(rlo, at + 1)) {
    const auto open = page.rfind('<', at), close = page.rfind('>', at);
    EXPECT_TRUE(open != std::string::npos && (close == std::string::npos || open > close))
        << "shown raw: " << page.substr(at > 80 ? at - 80 : 0, 160);
  }
  EXPECT_NE(page.find("name=\"source_file\" value=\"scan" + rlo + "fdp.exe\""), std::string::npos);

  const json rows = json::parse(client.Get("/api/rows")->body);
  EXPECT_EQ(rows["rows"][0]["medicine_name"], name);
  EXPECT_EQ(rows["rows"][0]["source_file"], "scan" + rlo + "fdp.exe");
}

// The part of the page between `start` and the next `end`, or "" when `start` is missing.
std::string piece_of(const std::string& page, const std::string& start, const std::string& end) {
  const auto at = page.find(start);
  if (at == std::string::npos) return {};
  return page.substr(at, page.find(end, at) - at);
}

// A has-value filter given as f_<column>=__HAS_VALUE__ shows in the filter form, so that the
// next "Apply filters" sends it again: as the selected choice of a column without a has-value
// switch, as the ticked switch of one with it.
TEST(DashboardPage, HasValueFiltersGivenThroughExactParametersShowInTheForm) {
  kav::testing::TempRunDir run;
  kav::testing::AppServer server(testing::make_dashboard_application(run.path()));
  auto client = server.client();
  ASSERT_EQ(client.Get("/")->status, 200);  // creates the tables
  insert_row("a.pdf", item("Gauze", "Medi Supplies", "2", "10", "FY 2024-25", "Q3"));
  insert_row("a.pdf", item("Cotton", "", "2", "", "FY 2024-25", "Q3"));

  auto res = client.Get("/?f_supplier=__HAS_VALUE__&f_cost=__HAS_VALUE__");
  ASSERT_EQ(res->status, 200);
  const std::string supplier = piece_of(res->body, "<select id=\"f_supplier\"", "</select>");
  EXPECT_NE(supplier.find("<option value=\"__HAS_VALUE__\" selected>has a value</option>"), std::string::npos)
      << supplier;
  EXPECT_EQ(supplier.find(" selected"), supplier.rfind(" selected")) << "one choice is selected";
  const std::string cost = piece_of(res->body, "<select id=\"f_cost\"", "</div>");
  EXPECT_NE(cost.find("name=\"hf_cost\" value=\"1\" checked"), std::string::npos) << cost;
  EXPECT_EQ(cost.find("__HAS_VALUE__"), std::string::npos) << "the switch carries it, not a choice";
  EXPECT_NE(res->body.find("1 row(s)"), std::string::npos);
}

// Per-file totals are keyed by the trimmed name: a stored name with blanks around it still
// shows its subtotal, tax and total, in the row groups and in the file list.
TEST(DashboardPage, FileTotalsShowForStoredNamesWithSurroundingBlanks) {
  kav::testing::TempRunDir run;
  kav::testing::AppServer server(testing::make_dashboard_application(run.path()));
  auto client = server.client();
  ASSERT_EQ(client.Get("/")->status, 200);  // creates the tables
  insert_row(" IV-7.pdf ", item("Gauze", "Medi Supplies", "2", "1000", "FY 2024-25", "Q3"));

  auto res = client.Get("/");
  ASSERT_EQ(res->status, 200);
  const std::string group = piece_of(res->body, "<tr class=\"file-total\">", "</tr>");
  EXPECT_NE(group.find("Subtotal <b data-money>\u20B91,000.00</b>"), std::string::npos) << group;
  EXPECT_NE(group.find("Tax 7 % <b data-money>\u20B970.00</b>"), std::string::npos) << group;
  EXPECT_NE(group.find("Total <b data-money>\u20B91,070.00</b>"), std::string::npos) << group;
  const std::string listed = piece_of(res->body, "<td class=\"file-name\"><bdi> IV-7.pdf </bdi>", "</tr>");
  EXPECT_NE(listed.find("\u20B91,070.00"), std::string::npos) << listed;
}

// Beyond the 1,000 listed rows the page offers every matching row, loaded from /api/rows with
// the page's own filters; when every matching row is listed it offers nothing.
TEST(DashboardPage, ShowAllOffersEveryMatchingRowBeyondTheListing) {
  kav::testing::TempRunDir run;
  kav::testing::AppServer server(testing::make_dashboard_application(run.path()));
  auto client = server.client();
  ASSERT_EQ(client.Get("/")->status, 200);  // creates the tables
  storage::execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1003) "
      "INSERT INTO pdf_records (source_file, source_page, ingested_at, medicine_name, supplier, issue_qty, "
      "cost, "
      "category) SELECT 'v' || (i / 400) || '.pdf', 1, '2025-01-10T09:00:00', 'Item ' || i, "
      "CASE WHEN i % 2 = 0 THEN 'Care Pharma' ELSE 'Medi Supplies' END, '1', '1,250.00', 'DRUG' FROM n");

  auto res = client.Get("/?f_category=DRUG&budget_fy=");
  ASSERT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("<button type=\"button\" id=\"rows-show-all\" "
                           "data-api=\"/api/rows?f_category=DRUG&amp;date_column=issue_date\" "
                           "data-matching=\"1003\">Show all 1,003 rows</button>"),
            std::string::npos);
  // Grouped costs as stored show in rupees.
  EXPECT_NE(res->body.find("<td data-money>\u20B91,250.00<td>"), std::string::npos);

  res = client.Get("/?f_supplier=Care%20Pharma");
  ASSERT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("501 row(s)"), std::string::npos);
  EXPECT_EQ(res->body.find("rows-show-all"), std::string::npos);
}

}  // namespace
}  // namespace kav::dashboard
