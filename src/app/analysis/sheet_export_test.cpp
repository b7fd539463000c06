#include "app/analysis/sheet_export.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/analysis/analysis_test_support.hpp"
#include "app/analysis/excel_export.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/settings.hpp"

namespace kav::analysis {
namespace {

using nlohmann::json;
using testing::AnalysisDb;
using testing::insert_row;
using testing::TestServer;

// The first sheet as a spreadsheet reader sees it: its name, the frozen pane, the filter
// range, the column widths and per cell (by "A1" name) the value, the type, the number
// format, whether it is a date, and the value a formula was saved with.
json read_back(const std::string& path) {
  const std::string script =
      "import json, sys, datetime, openpyxl\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "saved = openpyxl.load_workbook(sys.argv[1], data_only=True).worksheets[0]\n"
      "ws = wb.worksheets[0]\n"
      "plain = lambda v: v.isoformat() if isinstance(v, (datetime.date, datetime.datetime)) else v\n"
      "cells = {c.coordinate: {'value': plain(c.value), 'type': c.data_type, 'format': c.number_format,\n"
      "         'date': c.is_date, 'saved': plain(saved[c.coordinate].value)}\n"
      "         for r in ws.iter_rows() for c in r if c.value is not None}\n"
      "widths = {k: d.width for k, d in ws.column_dimensions.items()}\n"
      "print(json.dumps({'sheets': wb.sheetnames, 'pane': ws.freeze_panes, 'filter': ws.auto_filter.ref,\n"
      "                  'widths': widths, 'cells': cells}))\n";
  std::ofstream("sheet_read_back.py") << script;
  return json::parse(testing::command_output("/usr/bin/python3 sheet_read_back.py '" + path + "'"));
}

// Sum of the number cells of one column over the data rows, as a spreadsheet's SUM counts.
double sum_of_numbers(const json& cells, char column, int first_row, int last_row) {
  double sum = 0;
  for (int r = first_row; r <= last_row; ++r) {
    const auto it = cells.find(column + std::to_string(r));
    if (it != cells.end() && (*it)["type"] == "n") sum += (*it)["value"].get<double>();
  }
  return sum;
}

class SheetExport : public AnalysisDb {};

// Columns: A source_file, B s_no, C medicine_name, D batch, E supplier, F manuf., G expiry,
// H issue_qty, I rate, J cost, K issue_number, L issue_date, M quarter, N category, O fiscal_year.
TEST_F(SheetExport, TypedCellsUnderTitleAndLabelsWithPaneFilterAndTotals) {
  storage::save_setting("institution_name", "Ward <7> & \"Co\"");
  const std::string long_supplier(200, 's');
  insert_row({{"s_no", "1"},
              {"medicine_name", "Para <&\"> cetamol"},
              {"supplier", "=1+1"},
              {"manufacturing_date", "Mar-2024"},
              {"expiry_date", "15/04/2026"},
              {"issue_qty", "10"},
              {"rate_per_unit", "5.50"},
              {"cost", "5,300.00"},
              {"issue_date", "2024-04-15"},
              {"quarter", "Q1"},
              {"fiscal_year", "FY 2024-25"}},
             "a.pdf");
  insert_row({{"medicine_name", "Gauze"},
              {"supplier", long_supplier},
              {"issue_qty", "2.5"},
              {"rate_per_unit", "abc"},
              {"cost", "abc"},
              {"issue_date", "2024-05-01"},
              {"fiscal_year", "FY 2024-25"}},
             "a.pdf");
  insert_row({{"medicine_name", "Cotton"},
              {"batch_number", "0123"},
              {"issue_qty", "1,000"},
              {"rate_per_unit", "0.5"},
              {"cost", "500/-"},
              {"issue_date", "2024-06-30"},
              {"fiscal_year", "FY 2024-25"}},
             "b.pdf");
  insert_row({{"medicine_name", "Old"},
              {"cost", "999"},
              {"issue_date", "2024-05-01"},
              {"fiscal_year", "FY 2023-24"}},
             "c.pdf");
  const std::string filters = "budget_fy=FY%202024-25&from_date=2024-04-01&to_date=2024-06-30";

  TestServer server;
  auto res = server.client().Get("/export/excel?layout=sheet&" + filters);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), XLSX_CONTENT_TYPE);
  EXPECT_EQ(res->get_header_value("Content-Disposition").rfind("attachment; filename=\"medicine_report_", 0),
            0u);
  std::ofstream("sheet.xlsx", std::ios::binary) << res->body;
  const json book = read_back("sheet.xlsx");
  const json& cells = book["cells"];
  const auto cell = [&](const char* name) { return cells.value(name, json::object()); };

  EXPECT_EQ(book["sheets"], json({EXPORT_SHEET_NAME}));
  EXPECT_EQ(cell("A1")["value"],
            "Ward <7> & \"Co\" \u2014 Rows where Financial Year = FY 2024-25; "
            "Issue Date from 01-04-2024 to 30-06-2024");
  EXPECT_EQ(cell("A2")["value"], "Source File");
  for (std::size_t i = 0; i < storage::FIXED_DATA_COLUMNS.size(); ++i) {
    const std::string name = std::string(1, static_cast<char>('B' + i)) + "2";
    EXPECT_EQ(cell(name.c_str())["value"], storage::column_label(storage::FIXED_DATA_COLUMNS[i])) << name;
  }
  EXPECT_EQ(book["pane"], "A3");
  EXPECT_EQ(book["filter"], "A2:O5");  // header and the three rows of the year and range

  // Amounts are numbers with two decimals, dates are dates; what reads as neither is text.
  for (const char* name : {"H3", "I3", "J3", "H4", "H5", "I5", "J5"}) {
    EXPECT_EQ(cell(name)["type"], "n") << name;
    EXPECT_EQ(cell(name)["format"], "#,##0.00") << name;
  }
  EXPECT_EQ(cell("J3")["value"], 5300);
  EXPECT_EQ(cell("H5")["value"], 1000);
  EXPECT_EQ(cell("J5")["value"], 500);
  for (const auto& [name, day] : std::map<std::string, std::string>{
           {"L3", "2024-04-15"}, {"G3", "2026-04-15"}, {"L4", "2024-05-01"}, {"L5", "2024-06-30"}}) {
    EXPECT_TRUE(cell(name.c_str())["date"].get<bool>()) << name;
    EXPECT_EQ(cell(name.c_str())["format"], "dd-mm-yyyy") << name;
    EXPECT_EQ(cell(name.c_str())["value"], day + "T00:00:00") << name;
  }
  for (const auto& [name, text] : std::map<std::string, std::string>{{"C3", "Para <&\"> cetamol"},
                                                                     {"E3", "=1+1"},
                                                                     {"F3", "Mar-2024"},
                                                                     {"I4", "abc"},
                                                                     {"J4", "abc"},
                                                                     {"D5", "0123"},
                                                                     {"B3", "1"}}) {
    EXPECT_EQ(cell(name.c_str())["type"], "s") << name;
    EXPECT_EQ(cell(name.c_str())["value"], text) << name;
  }

  // The totals row: SUM formulas saved with their values; the cost column sums to the
  // page's total cost for the same filters.
  EXPECT_EQ(cell("A6")["value"], "Total");
  EXPECT_EQ(cell("J6")["value"], "=SUM(J3:J5)");
  EXPECT_EQ(cell("H6")["value"], "=SUM(H3:H5)");
  EXPECT_DOUBLE_EQ(cell("J6")["saved"].get<double>(), 5800);
  EXPECT_DOUBLE_EQ(cell("H6")["saved"].get<double>(), 1012.5);
  auto insights = server.client().Get("/api/insights?" + filters);
  ASSERT_TRUE(insights);
  const json page = json::parse(insights->body);
  EXPECT_DOUBLE_EQ(sum_of_numbers(cells, 'J', 3, 5), page["total_cost"].get<double>());
  EXPECT_DOUBLE_EQ(sum_of_numbers(cells, 'H', 3, 5), page["total_quantity"].get<double>());
  const std::string xml = testing::command_output("unzip -p sheet.xlsx xl/worksheets/sheet1.xml");
  std::size_t formulas = 0;
  for (std::size_t at = xml.find("<f>"); at != std::string::npos; at = xml.find("<f>", at + 1)) ++formulas;
  EXPECT_EQ(formulas, 2u);  // the totals only: no stored text became a formula
  EXPECT_EQ(cells.size(), 1u + 15u + 12u + 8u + 8u + 3u);

  // Widths follow the content: the long supplier is capped, a label wider than its values
  // sets its column, a short column stays narrow.
  const json& widths = book["widths"];
  EXPECT_GT(widths["E"].get<double>(), 55);
  EXPECT_LT(widths["E"].get<double>(), 62);
  EXPECT_GE(widths["C"].get<double>(), std::string("Item Name / Medicine Name").size());
  EXPECT_LT(widths["M"].get<double>(), 12);
  EXPECT_GE(widths["J"].get<double>(), std::string("5,800.00").size());

  auto none = server.client().Get("/export/excel?layout=sheet&f_medicine_name=absent");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 302);
  const auto messages = testing::flashed(none);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "No rows available for export.");
}

// At the row limit the title says that the rows were cut, and filter and totals cover the
// written rows.
TEST_F(SheetExport, CutAtTheLimitSaysSo) {
  for (const char* file : {"a.pdf", "b.pdf", "c.pdf"}) insert_row({{"cost", "1"}, {"issue_qty", "2"}}, file);
  std::optional<ExportFile> file = build_sheet_workbook({}, {}, 2);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->rows, 2u);
  {
    std::ofstream out("cut.xlsx", std::ios::binary);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file->file.get())) > 0)
      out.write(buf, static_cast<std::streamsize>(n));
  }
  const json book = read_back("cut.xlsx");
  EXPECT_EQ(book["cells"]["A1"]["value"], "All rows (the first 2 rows by source file)");
  EXPECT_EQ(book["filter"], "A2:O4");
  EXPECT_EQ(book["cells"]["J5"]["value"], "=SUM(J3:J4)");
  EXPECT_DOUBLE_EQ(book["cells"]["J5"]["saved"].get<double>(), 2);
  EXPECT_DOUBLE_EQ(book["cells"]["H5"]["saved"].get<double>(), 4);
}

}  // namespace
}  // namespace kav::analysis
