// The kav-tables command: its command line, protected files, damaged files, the reader's
// warnings, and the cell layout in the coordinates of the page as displayed.
#include "tools/table_report.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"

namespace kav::tools {
namespace {

using Json = nlohmann::json;
using kav::testing::PdfPage;

// json() parses the whole output as one document, so it suits only runs that print exactly one
// file. It throws when the output is empty, as after a failed open, or when it holds the documents
// of several files.
struct Outcome {
  int status;
  std::string out, err;
  Json json() const { return Json::parse(out); }
};

// Calls the command in-process with string streams, so both outputs and the status can be checked
// without starting a program.
Outcome run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = run_kav_tables(args, out, err);
  return {status, out.str(), err.str()};
}

std::string fixture(const char* name) {
  return (kav::testing::source_dir() / "tests/fixtures/pdfs" / name).string();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KavTables, CommandLine) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    // The file does not exist, so a status of 0 and an empty error stream show that help ends the
    // run before any file is opened.
    const Outcome r = run({help, "no-such.pdf"});
    EXPECT_EQ(r.status, kExitOk);
    EXPECT_TRUE(r.out.starts_with("usage: kav-tables [--cells] [--password PW] FILE.pdf...\n")) << r.out;
    EXPECT_TRUE(has(r.out, "--password PW")) << r.out;
    EXPECT_EQ(r.err, "") << "--help is no file name";
  }
  // An option alone does not count as a file, and a trailing --password is refused even though a
  // file was named before it.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } wrong[] = {{{}, "no file given"},
               {{"--cells"}, "no file given"},
               {{"a.pdf", "--password"}, "--password needs a value"},
               {{"--pages", "a.pdf"}, "unknown option --pages"}};
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.message);
    const Outcome r = run(w.args);
    EXPECT_EQ(r.status, kExitUsage);
    // The message comes first and the usage follows on the error stream. Standard output stays
    // empty, so a program reading the JSON does not receive help text instead.
    EXPECT_TRUE(r.err.starts_with(std::string("kav-tables: ") + w.message + "\nusage: kav-tables")) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // after "--" a name that starts with a dash is a file
  const Outcome dashed = run({"--", "--cells"});
  EXPECT_EQ(dashed.status, kExitUnreadable);
  // The message names "--cells" as a file that was not found, which shows that it reached the
  // opening step and was not taken as an option.
  EXPECT_TRUE(has(dashed.err, "kav-tables: --cells: file not found")) << dashed.err;
}

TEST(KavTables, PasswordOpensAProtectedFile) {
  const std::string encrypted = fixture("reportlab_encrypted.pdf");
  // Covers a missing password, a wrong one, and the user and owner passwords, which both open the
  // file. The last two cases also cover both spellings of the option. A null err marks the runs
  // that must succeed.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{encrypted}, kExitUnreadable, "the PDF is protected by a password"},
      {{"--password", "guess", encrypted}, kExitUnreadable, "the password does not open the PDF"},
      {{"--password", "user", encrypted}, kExitOk, nullptr},
      {{"--password=owner", encrypted}, kExitOk, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err) {
      // Compared in full, not searched: the error must be a single line, without usage text or
      // warnings after it.
      EXPECT_EQ(r.err, "kav-tables: " + encrypted + ": " + c.err + "\n");
      EXPECT_EQ(r.out, "");
      // A file that did not open printed no JSON, so the checks below would throw while parsing.
      continue;
    }
    EXPECT_EQ(r.err, "");
    const Json page = r.json()["pages"][0];
    EXPECT_EQ(page["page_context"]["issue_number"], "IV/204/2024");
    // Table 0, row 1, column 1: row 0 is the header, so this is the first item's name.
    EXPECT_EQ(page["tables"][0][1][1], "Paracetamol 500 mg");
    // One record for each of the four items; the header row gives none.
    EXPECT_EQ(page["records"].size(), 4u);
  }
}

TEST(KavTables, DamagedFilesExitWithTwo) {
  kav::testing::TempRunDir dir;
  kav::testing::VoucherSpec layout;
  // 130 items fill three pages, so a cut can fall inside page 2 with a page before it and one
  // after it.
  layout.rows = kav::testing::sample_item_rows(130);
  const std::string voucher = kav::testing::make_voucher_pdf(layout);
  const std::string libreoffice = kav::testing::read_file(fixture("libreoffice_voucher.pdf"));
  // The first case keeps half of the file, which loses the page tree and leaves no pages. The
  // second keeps 2000 bytes counted from the word "stream" of object 7, which has to be the
  // content of page 2; if the writer numbers its objects differently, this search must follow.
  // That file still lists three pages, since a damaged page keeps its entry.
  const struct {
    const char* name;
    std::string bytes;
    size_t pages;  // entries in "pages"
    const char* lost;
  } cases[] = {
      {"cut before its page tree", libreoffice.substr(0, libreoffice.size() / 2), 0, "the file has no pages"},
      {"cut inside page 2", voucher.substr(0, voucher.find("stream", voucher.find("7 0 obj")) + 2000), 3,
       "the content of page 2 ends early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kav::testing::write_file("cut.pdf", c.bytes);
    const Outcome r = run({"cut.pdf"});
    EXPECT_EQ(r.status, kExitDamaged);
    // The same cause is looked for twice, in the message here and under "damage" in the JSON,
    // because a user may see only one of the two streams.
    EXPECT_TRUE(has(r.err, "kav-tables: cut.pdf: the file is damaged or incomplete: ")) << r.err;
    EXPECT_TRUE(has(r.err, c.lost)) << r.err;
    const Json file = r.json();
    EXPECT_EQ(file["pages"].size(), c.pages);
    EXPECT_TRUE(has(file["damage"].get<std::string>(), c.lost)) << file["damage"];
  }
  // the worst file decides the status; the sound one is still shown
  kav::testing::write_file("sound.pdf", voucher);
  // cut.pdf still holds the last case of the loop. The three files give 0, 2 and 1, so the run
  // ends with 2 although the last file gives 1. The output now holds two JSON documents, so it is
  // searched as text and not parsed.
  const Outcome both = run({"sound.pdf", "cut.pdf", "missing.pdf"});
  EXPECT_EQ(both.status, kExitDamaged);
  EXPECT_TRUE(has(both.out, "\"file\": \"sound.pdf\"")) << both.out;
  EXPECT_TRUE(has(both.err, "kav-tables: missing.pdf: file not found")) << both.err;
}

TEST(KavTables, ReaderWarningsGoToStandardError) {
  kav::testing::TempRunDir dir;
  kav::testing::VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(3);
  std::string bytes = kav::testing::make_voucher_pdf(layout);
  // "startxref" has nine characters and a line end follows, so adding 10 lands on the first digit
  // of the offset. Everything from there to "%%EOF" is replaced by 0, which does not point to the
  // cross-reference table, and the reader has to rebuild it.
  const size_t at = bytes.rfind("startxref") + 10;
  bytes.replace(at, bytes.find("%%EOF", at) - at, "0\n");  // repaired, nothing lost
  kav::testing::write_file("repaired.pdf", bytes);
  const Outcome r = run({"repaired.pdf"});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_TRUE(r.err.starts_with("kav-tables: repaired.pdf: warning: ")) << r.err;
  // A repair that loses nothing is only a warning: the status stays 0, no "damage" appears and the
  // records are still there.
  EXPECT_FALSE(r.json().contains("damage"));
  EXPECT_FALSE(r.json()["pages"][0]["records"].empty());
}

// The cells of a page, by grid position, as "row,col span RxC [box] text".
std::vector<std::string> cells_of(const Json& table) {
  std::vector<std::string> out;
  for (const Json& c : table["cells"]) {
    std::string box;
    // dump() prints a whole coordinate with its decimal, 40.0 and not 40, which is why the
    // expected strings below are written that way.
    for (const Json& v : c["box"]) box += (box.empty() ? "" : " ") + v.dump();
    // Spans are written rows first, then columns: "1x2" is one row high and two columns wide. A
    // cell without text is shown as "-".
    out.push_back(std::to_string(c["row"].get<int>()) + "," + std::to_string(c["col"].get<int>()) + " span " +
                  std::to_string(c["row_span"].get<int>()) + "x" + std::to_string(c["col_span"].get<int>()) +
                  " [" + box + "] " + (c["text"].is_null() ? "-" : c["text"].get<std::string>()));
  }
  return out;
}

TEST(KavTables, CellsInTheDisplayedPage) {
  // Drawn upright on a portrait page that /Rotate 90 turns sideways: the reader turns it back,
  // so the boxes are where the drawing put them, from the top of the 841.89-pt page.
  const Outcome rotated = run({"--cells", fixture("reportlab_rotated.pdf")});
  ASSERT_EQ(rotated.status, kExitOk) << rotated.err;
  const Json layout = rotated.json()["pages"][0]["layout"];
  // Width and height are those after the reader's turn, so the page is upright again, 595.28 wide
  // and 841.89 high, while "rotate" still tells what the file asked for.
  EXPECT_EQ(layout["width"], 595.28);
  EXPECT_EQ(layout["height"], 841.89);
  EXPECT_EQ(layout["rotate"], 90);
  EXPECT_EQ(layout["turn"], 1);
  ASSERT_EQ(layout["tables"].size(), 1u);
  // Numbers are compared by value, so 40 here equals 40.0 in the output. The box is 381.89 -
  // 321.89 = 60 points high, which makes three rows of 20.
  EXPECT_EQ(layout["tables"][0]["box"], Json::parse("[40, 321.89, 400, 381.89]"));
  EXPECT_EQ(cells_of(layout["tables"][0]), (std::vector<std::string>{
                                               "0,0 span 1x1 [40.0 321.89 80.0 341.89] S.No",
                                               "0,1 span 1x1 [80.0 321.89 300.0 341.89] Item Name",
                                               "0,2 span 1x1 [300.0 321.89 400.0 341.89] Qty",
                                               "1,0 span 1x1 [40.0 341.89 80.0 361.89] 1",
                                               "1,1 span 1x1 [80.0 341.89 300.0 361.89] Gauze Bandage",
                                               "1,2 span 1x1 [300.0 341.89 400.0 361.89] 12",
                                               "2,0 span 1x1 [40.0 361.89 80.0 381.89] 2",
                                               "2,1 span 1x1 [80.0 361.89 300.0 381.89] Ringer Lactate",
                                               "2,2 span 1x1 [300.0 361.89 400.0 381.89] 30",
                                           }));

  // Spans, empty cells, and a one-row table that the cleaned tables leave out.
  kav::testing::TempRunDir dir;
  // This writer takes y from the top of the page, so the numbers drawn here come back unchanged in
  // the expected boxes.
  PdfPage p(400, 300);
  for (double y : {20.0, 40.0}) p.line(20, y, 220, y);  // a one-row box: No | IV/9
  for (double x : {20.0, 100.0, 220.0}) p.line(x, 20, x, 40);
  p.text(25, 35, 9, "No").text(105, 35, 9, "IV/9");
  // Four rules 20 points apart make three rows, and the uprights at 20, 100 and 220 are the ones
  // that run through all of them.
  for (double y : {60.0, 80.0, 100.0, 120.0}) p.line(20, y, 220, y);
  p.line(20, 60, 20, 120).line(220, 60, 220, 120).line(100, 60, 100, 120);
  // This upright starts at 80, below the first row. That row therefore has nothing to divide 100
  // to 220, and its second cell covers two grid columns.
  p.line(160, 80, 160, 120);  // "Qty" spans the two columns below it
  // The last row and the third column below the header get no text, so that empty cells are
  // covered as well.
  p.text(25, 75, 9, "Item").text(105, 75, 9, "Qty").text(25, 95, 9, "Gauze").text(105, 95, 9, "10");
  kav::testing::write_file("spans.pdf", kav::testing::write_pdf({p}));
  const Outcome spans = run({"--cells", "spans.pdf"});
  ASSERT_EQ(spans.status, kExitOk) << spans.err;
  const Json page = spans.json()["pages"][0];
  EXPECT_EQ(page["tables"].size(), 1u) << "cleaned tables hold two rows or more";
  // The layout lists both tables, the one-row box first as it stands higher on the page, while the
  // cleaned tables above hold just the other.
  ASSERT_EQ(page["layout"]["tables"].size(), 2u);
  EXPECT_EQ(page["layout"]["width"], 400);
  EXPECT_EQ(page["layout"]["turn"], 0);
  EXPECT_EQ(cells_of(page["layout"]["tables"][0]),
            (std::vector<std::string>{"0,0 span 1x1 [20.0 20.0 100.0 40.0] No",
                                      "0,1 span 1x1 [100.0 20.0 220.0 40.0] IV/9"}));
  // Three rows by three columns make nine grid positions but only eight cells, because "Qty" takes
  // both 0,1 and 0,2. The empty cells are still listed with their boxes.
  EXPECT_EQ(cells_of(page["layout"]["tables"][1]), (std::vector<std::string>{
                                                       "0,0 span 1x1 [20.0 60.0 100.0 80.0] Item",
                                                       "0,1 span 1x2 [100.0 60.0 220.0 80.0] Qty",
                                                       "1,0 span 1x1 [20.0 80.0 100.0 100.0] Gauze",
                                                       "1,1 span 1x1 [100.0 80.0 160.0 100.0] 10",
                                                       "1,2 span 1x1 [160.0 80.0 220.0 100.0] -",
                                                       "2,0 span 1x1 [20.0 100.0 100.0 120.0] -",
                                                       "2,1 span 1x1 [100.0 100.0 160.0 120.0] -",
                                                       "2,2 span 1x1 [160.0 100.0 220.0 120.0] -",
                                                   }));
  // without --cells no layout
  EXPECT_FALSE(run({"spans.pdf"}).json()["pages"][0].contains("layout"));
}

}  // namespace
}  // namespace kav::tools
