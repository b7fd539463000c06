// Damaged files are never read as sound: cut files either do not open or report what was
// lost; files whose cross-reference offsets are broken are repaired and read in full, not
// damaged; sound files of every producer are neither damaged nor repaired.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"
#include "pdf/document.hpp"

namespace kav::pdf {
namespace {

using kav::testing::PdfPage;
using kav::testing::VoucherSpec;

// Holds the reader's damage and repair reports against files whose faults are known byte for byte.
// Each test takes PDF bytes from a generator or from disk and cuts, edits or keeps them. It opens
// the result and, except where the order of reads is itself under test, hands it to read_all(),
// which gathers pages, damage and the repair flag in one Reading. Where content must have
// survived, same_pages() compares that Reading with one taken from the unaltered bytes. Reports
// are asked for after the pages, because reading is what brings damage to light.
std::filesystem::path fixture(const char* name) {
  return kav::testing::source_dir() / "tests/fixtures/pdfs" / name;
}

struct Producer {
  const char* name;
  std::string bytes;
};

// 130 rows make the generated voucher run to three pages, so a cut can lose some pages and spare
// others.
std::vector<Producer> producers() {
  VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(130);
  return {{"fixture writer (3 pages)", kav::testing::make_voucher_pdf(layout)},
          {"reportlab", kav::testing::read_file(fixture("reportlab_voucher.pdf"))},
          {"LibreOffice", kav::testing::read_file(fixture("libreoffice_voucher.pdf"))}};
}

// Every page, or the Error of the page that could not be read.
struct Reading {
  // Index i is page i of the document. An unreadable page keeps its slot as nullopt, so the pages
  // after it stay aligned when two Readings are compared.
  std::vector<std::optional<Page>> pages;
  std::optional<std::string> damage;
  bool repaired = false;
  size_t rows = 0;
};

// Catches the Error of each page on its own, so one lost page does not hide those after it.
// damage() is asked last: it grows as pages are read, and before the loop it would miss what only
// reading finds.
Reading read_all(const Document& doc) {
  Reading r;
  for (int i = 0; i < doc.page_count(); ++i) {
    try {
      // When read_page throws, nothing has been pushed yet, so the handler's nullopt is the only
      // entry for this page.
      r.pages.push_back(doc.read_page(i));
      for (const Table& t : r.pages.back()->tables) r.rows += t.size();
    } catch (const Error&) {
      r.pages.push_back(std::nullopt);
    }
  }
  r.damage = doc.damage();
  r.repaired = doc.was_repaired();
  return r;
}

// A page missing on either side makes the answer false, even when it is missing on both, so two
// readings that failed alike do not pass for equal.
bool same_pages(const Reading& a, const Reading& b) {
  if (a.pages.size() != b.pages.size()) return false;
  for (size_t i = 0; i < a.pages.size(); ++i) {
    if (!a.pages[i] || !b.pages[i]) return false;
    if (a.pages[i]->text != b.pages[i]->text || a.pages[i]->tables != b.pages[i]->tables) return false;
  }
  return true;
}

// Three outcomes pass for a cut: opening fails with the known message, damage is reported, or
// nothing is reported and every page equals the intact one.
TEST(DocumentDamage, CutFilesDoNotOpenOrReportWhatWasLost) {
  for (const Producer& p : producers()) {
    const Reading intact = read_all(Document::open_memory(p.bytes));
    // The streamed text is evaluated only when the assertion fails, that is when damage holds a
    // value, so the dereference never meets an empty optional.
    ASSERT_FALSE(intact.damage) << p.name << ": " << *intact.damage;
    ASSERT_GT(intact.rows, 0u) << p.name;
    for (int tenth = 1; tenth <= 9; ++tenth) {
      SCOPED_TRACE(std::string(p.name) + " cut at " + std::to_string(tenth * 10) + "%");
      // Multiplies before dividing, so the cut rounds down to a whole byte: 12,345 bytes at tenth
      // 3 give 37,035 / 10 = 3,703.
      const std::string cut = p.bytes.substr(0, p.bytes.size() * tenth / 10);
      // An optional lets the try cover the opening alone, while the document stays usable after
      // it.
      std::optional<Document> doc;
      try {
        doc.emplace(Document::open_memory(cut));
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("not a readable PDF"), std::string::npos) << e.what();
        continue;
      }
      const Reading r = read_all(*doc);
      // A cut that spared every object (only the cross-reference table went) reads in full.
      if (!r.damage) {
        // Pages that read_all() left empty count as different, so a page lost without a damage
        // report fails here.
        EXPECT_TRUE(same_pages(r, intact))
            << "read as sound with " << r.rows << " of " << intact.rows << " rows";
      }
    }
  }
}

TEST(DocumentDamage, CutFilesNameWhatWasLost) {
  VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(130);
  const std::string voucher = kav::testing::make_voucher_pdf(layout);
  // Offsets are found by object number in the generated file. A cut where object 5 begins already
  // loses the content of page 1; the first stream from object 7 on is the content of page 2. A
  // failed search for object 7 makes the outer find return npos too, so the one assertion below
  // covers both steps.
  const size_t page2 = voucher.find("5 0 obj"),
               page2_content = voucher.find("stream", voucher.find("7 0 obj"));
  ASSERT_NE(page2_content, std::string::npos);
  const std::string reportlab = kav::testing::read_file(fixture("reportlab_voucher.pdf"));
  const std::string libreoffice = kav::testing::read_file(fixture("libreoffice_voucher.pdf"));
  const struct {
    const char* name;
    std::string bytes;
    std::vector<const char*> lost;  // parts of damage()
  } cases[] = {
      {"cut inside the content of page 2",
       voucher.substr(0, page2_content + 2000),
       {"the file declares 3 pages but only 2 can be read", "the content of page 2 ends early",
        "page 3 of 3 cannot be read"}},
      {"cut before the content of page 1",
       voucher.substr(0, page2),
       {"the content of page 1 is missing", "page 2 of 3 cannot be read"}},
      {"compressed content cut",
       reportlab.substr(0, reportlab.size() * 6 / 10),
       {"the content of page 1 ends early"}},
      {"page tree and catalog cut off",
       libreoffice.substr(0, libreoffice.size() / 2),
       {"the file has no pages"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading r = read_all(Document::open_memory(c.bytes));
    ASSERT_TRUE(r.damage);
    // Each part is looked for by itself, so the report may hold more than the parts listed, in
    // whatever order.
    for (const char* part : c.lost) EXPECT_NE(r.damage->find(part), std::string::npos) << *r.damage;
  }
}

// The file with every cross-reference offset moved by 13 bytes.
std::string shift_offsets(std::string bytes) {
  // The leading newline keeps the search from stopping at "startxref", which also ends in "xref";
  // the + 1 then steps over that newline.
  const size_t xref = bytes.rfind("\nxref") + 1, trailer = bytes.find("trailer", xref);
  size_t line = bytes.find('\n', bytes.find('\n', xref) + 1) + 1;  // after "xref" and "0 n"
  // An entry is 20 bytes: a ten-digit offset, a space, a five-digit generation, a space, the
  // letter n or f at index 17, and a two-byte line end. Free entries (f) hold no offset to break
  // and are passed over.
  for (; line + 20 <= trailer; line += 20) {
    if (bytes[line + 17] != 'n') continue;
    char moved[24];
    // Padding to ten digits keeps the entry's width, as in 0000000015 becoming 0000000028. The
    // file's length and the table's position stay the same, so only the offsets are wrong.
    std::snprintf(moved, sizeof moved, "%010lld", std::stoll(bytes.substr(line, 10)) + 13);
    bytes.replace(line, 10, moved);
  }
  return bytes;
}

std::string zero_startxref(std::string bytes) {
  // The 10 covers the nine letters of "startxref" and one line-end byte, so the range replaced is
  // the number and whatever follows it up to %%EOF.
  const size_t at = bytes.rfind("startxref") + 10, end = bytes.find("%%EOF", at);
  return bytes.replace(at, end - at, "0\n");
}

std::string without_xref_table(std::string bytes) {
  const size_t xref = bytes.rfind("\nxref") + 1;
  // Stops short of the trailer, so its dictionary stays in the file and only the table of offsets
  // is gone.
  return bytes.erase(xref, bytes.find("trailer", xref) - xref);
}

TEST(DocumentDamage, BrokenOffsetsAreRepairedNotDamage) {
  const struct {
    const char* name;
    // Each change takes its bytes by value, so the producer's copy stays whole for the next
    // change.
    std::string (*change)(std::string);
  } changes[] = {{"every offset moved", shift_offsets},
                 {"startxref zero", zero_startxref},
                 {"no cross-reference table", without_xref_table}};
  for (const Producer& p : producers()) {
    const Reading intact = read_all(Document::open_memory(p.bytes));
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(p.name) + ", " + change.name);
      const std::string broken = change.change(p.bytes);
      // Guards against a change that altered nothing, which would leave the checks below looking
      // at a sound file.
      ASSERT_NE(broken, p.bytes);
      const Reading r = read_all(Document::open_memory(broken));
      EXPECT_TRUE(r.repaired);
      EXPECT_FALSE(r.damage) << *r.damage;
      EXPECT_TRUE(same_pages(r, intact));
    }
  }
}

TEST(DocumentDamage, SoundFilesAreNeitherDamagedNorRepaired) {
  std::vector<Producer> files = producers();
  for (const char* name : {"reportlab_owner_only.pdf", "reportlab_rotated.pdf"})
    files.push_back({name, kav::testing::read_file(fixture(name))});
  VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(20);
  for (auto orientation : {kav::testing::Orientation::rotated_page, kav::testing::Orientation::sideways}) {
    layout.orientation = orientation;
    files.push_back({"voucher turned", kav::testing::make_voucher_pdf(layout)});
  }
  // The layout is reused, so the turn is undone first; the files below then vary the rule style on
  // an upright page.
  layout.orientation = kav::testing::Orientation::portrait;
  for (auto rules : {kav::testing::RuleStyle::double_stroke, kav::testing::RuleStyle::thin_filled,
                     kav::testing::RuleStyle::dashed}) {
    layout.rules = rules;
    files.push_back({"voucher rules", kav::testing::make_voucher_pdf(layout)});
  }
  files.push_back({"empty pages", kav::testing::write_pdf({PdfPage(), PdfPage(300, 200, 90)})});
  files.push_back({"a form", kav::testing::form_fan_out_pdf(2, 3)});
  files.push_back({"a tiling pattern", kav::testing::pattern_fan_out_pdf(2, 3)});
  files.push_back({"a Type 3 font", kav::testing::glyph_fan_out_pdf(2, 3)});
  for (const Producer& f : files) {
    SCOPED_TRACE(f.name);
    const Reading r = read_all(Document::open_memory(f.bytes));
    EXPECT_FALSE(r.damage) << *r.damage;
    EXPECT_FALSE(r.repaired);
    // An empty damage report is not enough: each page must also have been read without an Error.
    for (const auto& page : r.pages) EXPECT_TRUE(page);
  }
}

// The same length, so the cross-reference table stays right.
std::string replace_once(std::string bytes, const std::string& from, const std::string& to) {
  const size_t at = bytes.find(from);
  // ASSERT_NE cannot be used in a function that returns a value. EXPECT_NE records the failure,
  // and the next line returns the bytes unchanged, since replace() at npos would throw.
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
}

TEST(DocumentDamage, PageTreesAndContentThatLoseContent) {
  // The replacements below rely on the numbering of this file: object 2 is the page tree, and 4
  // and 6 are its first two pages. Pointing the first kid at object 2 makes the tree contain
  // itself; pointing "6 0 R" elsewhere costs page 2.
  const std::string three =
      kav::testing::write_pdf({PdfPage().text(72, 72, 12, "one"), PdfPage().text(72, 72, 12, "two"),
                               PdfPage().text(72, 72, 12, "three")});
  const struct {
    const char* name;
    std::string bytes;
    const char* lost;  // how damage() begins
  } cases[] = {
      {"more pages declared than held", replace_once(three, "/Count 3", "/Count 5"),
       "the file declares 5 pages but only 3 can be read; page 4 of 5 cannot be read; page 5 of 5 cannot be "
       "read"},
      {"fewer pages declared than held", replace_once(three, "/Count 3", "/Count 1"),
       "the file declares 1 page but holds 3"},
      {"a page that is no page", replace_once(three, "6 0 R", "3 0 R"),
       "the file declares 3 pages but only 2 can be read; page 2 of 3 cannot be read"},
      {"no pages", kav::testing::write_pdf({}), "the file has no pages"},
      {"a font the file does not hold",
       kav::testing::write_pdf({PdfPage().resources("/Font << /F9 99 0 R >>").raw("BT /F9 9 Tf (x) Tj ET")}),
       "page 1 refers to objects the file does not hold"},
      {"content MuPDF cannot make sense of",
       kav::testing::write_pdf({PdfPage().raw("1 0 0 RG 10 10 m 20 20 l S foo")}),
       "the content of page 1 has errors"},
      {"a form the file does not hold",
       kav::testing::write_pdf({PdfPage().resources("/XObject << /X9 99 0 R >>").raw("/X9 Do")}),
       "page 1 refers to objects the file does not hold"},
      {"a page tree that is a cycle", replace_once(three, "/Kids [4 0 R ", "/Kids [2 0 R "),
       "the file declares 3 pages but only 2 can be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading r = read_all(Document::open_memory(c.bytes));
    ASSERT_TRUE(r.damage);
    // Compares only the beginning, so further findings may follow. A report shorter than the
    // expected text yields a shorter substr and a plain mismatch, not an exception.
    EXPECT_EQ(r.damage->substr(0, std::string(c.lost).size()), c.lost) << *r.damage;
  }
}

TEST(DocumentDamage, PagesNotReadYetAreNotJudged) {
  // Damage is what the reader saw: a cut last page shows once it was read.
  VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(130);
  const std::string voucher = kav::testing::make_voucher_pdf(layout);
  // Nine tenths of the file still give a page count of 3, and the cut falls inside the content of
  // the last page. That page is read as far as it goes, without an Error, and index 2 is reported
  // as page 3.
  const Document doc = Document::open_memory(voucher.substr(0, voucher.size() * 9 / 10));
  ASSERT_EQ(doc.page_count(), 3);
  doc.read_page(0);
  EXPECT_FALSE(doc.damage());
  doc.read_page(2);
  ASSERT_TRUE(doc.damage());
  EXPECT_EQ(*doc.damage(), "the content of page 3 ends early");
  // Reading a page again adds nothing.
  doc.read_page(2);
  // Geometry comes from the same cut content, yet the finding must stay in the report once,
  // whichever call meets it.
  doc.read_geometry(2);
  EXPECT_EQ(*doc.damage(), "the content of page 3 ends early");
}

TEST(DocumentDamage, FilesOpenedFromAPathAreCheckedAlike) {
  kav::testing::TempRunDir dir;
  for (const Producer& p : producers()) {
    SCOPED_TRACE(p.name);
    const std::string cut = p.bytes.substr(0, p.bytes.size() * 8 / 10);
    kav::testing::write_file("cut.pdf", cut);
    std::optional<std::string> from_memory, from_file;
    try {
      from_memory = read_all(Document::open_memory(cut)).damage;
      from_file = read_all(Document::open_file("cut.pdf")).damage;
    } catch (const Error&) {
      continue;
    }
    EXPECT_TRUE(from_file);
    // Compares the full text of both reports, so the way a file was opened must not change the
    // wording or the order of the findings.
    EXPECT_EQ(from_file, from_memory);
  }
}

}  // namespace
}  // namespace kav::pdf
