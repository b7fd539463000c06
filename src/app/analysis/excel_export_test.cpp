#include "app/analysis/excel_export.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/analysis/analysis_test_support.hpp"
#include "app/normalise/regex.hpp"
#include "app/storage/columns.hpp"

namespace kav::analysis {
namespace {

using nlohmann::json;
using testing::AnalysisDb;
using testing::insert_row;
using testing::TestServer;

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Every cell of the first sheet as [sheet title, [[row, col, value, type], ...]], read by a
// spreadsheet reader that refuses a malformed file, with the _xHHHH_ escapes of the file
// format decoded as a spreadsheet decodes them.
json read_back(const std::string& path) {
  const std::string script =
      "import json, re, sys, openpyxl\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "ws = wb.worksheets[0]\n"
      "text = lambda v: re.sub('_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), v)"
      " if isinstance(v, str) else v\n"
      "cells = [[c.row, c.column, text(c.value), c.data_type] for r in ws.iter_rows() for c in r"
      " if c.value is not None]\n"
      "print(json.dumps([wb.sheetnames, cells]))\n";
  std::ofstream("read_back.py") << script;
  return json::parse(testing::command_output("/usr/bin/python3 read_back.py '" + path + "'"));
}

class ExcelExport : public AnalysisDb {};

// Each text stored as a medicine name is exported and read back: what a cell cannot hold is
// dropped, a literal "_xHHHH_" reads back as written, and a text is cut at the cell limit.
TEST_F(ExcelExport, CellsDropWhatTheyCannotHoldAndCutAtTheLimit) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\x01"
       "b\x1F"
       "c\td\ne\rf",
       "abc\td\ne\rf"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"bad\xFF\xFE utf8 \xC3", "bad utf8 "},
      {"\xED\xA0\x80surrogate", "surrogate"},  // an encoded surrogate is no character
      {"\xEF\xBF\xBE\xEF\xBF\xBFnon", "non"},  // U+FFFE, U+FFFF
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"_x0041_ and _x00_", "_x0041_ and _x00_"},
      {repeat("a", 40000), repeat("a", 32767)},
      {repeat("\xC3\xA9", 40000), repeat("\xC3\xA9", 32767)},
      // Characters beyond the Basic Multilingual Plane count twice, as a spreadsheet counts them.
      {repeat("\xF0\x9F\x98\x80", 20000), repeat("\xF0\x9F\x98\x80", 16383)},
  };
  char file[16];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::snprintf(file, sizeof file, "%02zu.pdf", i);  // rows are listed by file
    insert_row({{"medicine_name", cases[i].in}}, file);
  }
  TestServer server;
  auto res = server.client().Get("/export/excel");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  std::ofstream("cells.xlsx", std::ios::binary) << res->body;
  std::map<int, std::string> names;
  const json book = read_back("cells.xlsx");
  for (const auto& c : book[1]) {
    if (c[1] == 3 && c[0] > 1) names[c[0].get<int>()] = c[2].get<std::string>();
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(names[static_cast<int>(i) + 2], cases[i].out) << cases[i].in.substr(0, 40);
  }
  const std::string sheet = testing::command_output("unzip -p cells.xlsx xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("_x005F_x0041_ and _x00_"), std::string::npos);  // the escaped underscore
}

TEST_F(ExcelExport, WorkbookReadsBackAsTextCellsInListingOrder) {
  insert_row({{"medicine_name", "second"}, {"issue_qty", "5"}}, "b.pdf");
  insert_row({{"s_no", "+1"},
              {"medicine_name", "=SUM(A1:A2)"},
              {"batch_number", "0123"},
              {"supplier", "ctl\x01x\tTab\nLF"},
              {"issue_qty",
               "bad\xFF"
               "byte"},
              {"rate_per_unit", ""},
              {"expiry_date", " lead"},
              {"quarter", repeat("\xC3\xA9", 40000)}},
             "a.pdf");
  TestServer server;
  auto res = server.client().Get("/export/excel");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), XLSX_CONTENT_TYPE);
  const std::string disposition = res->get_header_value("Content-Disposition");
  const normalise::Regex name(R"(attachment; filename="medicine_report_\d{8}_\d{6}\.xlsx")");
  EXPECT_TRUE(name.full_match(disposition)) << disposition;
  std::ofstream("export.xlsx", std::ios::binary) << res->body;

  const json book = read_back("export.xlsx");
  EXPECT_EQ(book[0], json({"pdf_records"}));
  std::map<std::pair<int, int>, std::string> cells;
  for (const auto& c : book[1]) {
    EXPECT_EQ(c[3], "s") << c.dump();
    cells[{c[0].get<int>(), c[1].get<int>()}] = c[2].get<std::string>();
  }
  // Header row: source_file and the 14 item columns.
  EXPECT_EQ(cells[(std::pair{1, 1})], "source_file");
  for (std::size_t i = 0; i < storage::FIXED_DATA_COLUMNS.size(); ++i) {
    EXPECT_EQ(cells[(std::pair{1, static_cast<int>(i) + 2})], storage::FIXED_DATA_COLUMNS[i]);
  }
  // a.pdf comes first; columns: A source_file, B s_no, C medicine_name, D batch, E supplier,
  // F manuf., G expiry, H issue_qty, I rate, ... M quarter.
  EXPECT_EQ(cells[(std::pair{2, 1})], "a.pdf");
  EXPECT_EQ(cells[(std::pair{2, 2})], "+1");
  EXPECT_EQ(cells[(std::pair{2, 3})], "=SUM(A1:A2)");
  EXPECT_EQ(cells[(std::pair{2, 4})], "0123");
  EXPECT_EQ(cells[(std::pair{2, 5})], "ctlx\tTab\nLF");
  EXPECT_EQ(cells[(std::pair{2, 7})], " lead");
  EXPECT_EQ(cells[(std::pair{2, 8})], "badbyte");
  EXPECT_EQ(cells[(std::pair{2, 13})], repeat("\xC3\xA9", 32767));
  EXPECT_EQ(cells[(std::pair{3, 1})], "b.pdf");
  EXPECT_EQ(cells[(std::pair{3, 3})], "second");
  // Null and empty values leave no cell; ingested_at and total_quantity are not exported.
  EXPECT_EQ(book[1].size(), 15u + 8u + 3u);

  const std::string sheet = testing::command_output("unzip -p export.xlsx xl/worksheets/sheet1.xml");
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  EXPECT_EQ(sheet.find("<f "), std::string::npos);
  EXPECT_NE(sheet.find("t=\"inlineStr\""), std::string::npos);
  EXPECT_NE(sheet.find("=SUM(A1:A2)"), std::string::npos);
}

// The page shows bidirectional controls as marks; the sheet keeps the text as read.
TEST_F(ExcelExport, BidiControlsStayAsRead) {
  const std::string name = "invoice\u202Efdp.exe \u2066x\u2069 \u200F\u061C";
  insert_row({{"medicine_name", name}}, "a\u202E.pdf");
  TestServer server;
  auto res = server.client().Get("/export/excel");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  std::ofstream("bidi.xlsx", std::ios::binary) << res->body;
  const json book = read_back("bidi.xlsx");
  std::map<std::pair<int, int>, std::string> cells;
  for (const auto& c : book[1]) cells[{c[0].get<int>(), c[1].get<int>()}] = c[2].get<std::string>();
  EXPECT_EQ(cells[(std::pair{2, 1})], "a\u202E.pdf");
  EXPECT_EQ(cells[(std::pair{2, 3})], name);
}

TEST_F(ExcelExport, FollowsTheFiltersAndLeavesNoTemporaryFile) {
  insert_row({{"medicine_name", "old"}, {"fiscal_year", "FY 2023-24"}});
  insert_row({{"medicine_name", "new"}, {"fiscal_year", "FY 2024-25"}});
  // The workbook's own temporary file goes to TMPDIR: a folder of this test.
  const std::filesystem::path tmp = std::filesystem::current_path() / "tmp";
  std::filesystem::create_directory(tmp);
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  TestServer server;
  auto res = server.client().Get("/export/excel?budget_fy=FY%202024-25");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  std::ofstream("fy.xlsx", std::ios::binary) << res->body;
  const json book = read_back("fy.xlsx");
  std::vector<std::string> names;
  for (const auto& c : book[1]) {
    if (c[0] == 2 && c[1] == 3) names.push_back(c[2]);
    EXPECT_LE(c[0].get<int>(), 2);
  }
  EXPECT_EQ(names, std::vector<std::string>{"new"});

  auto none = server.client().Get("/export/excel?f_medicine_name=absent");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 302);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  if (old_tmpdir) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace kav::analysis
