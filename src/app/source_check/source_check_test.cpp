/*
 * Ingests generated voucher PDFs and compares what the check of one file reports with what the
 * database holds. Each test writes PDFs to a folder, runs ingestion over it, and then takes the
 * path from find_shown_pdf to check_source_file, since a file that no run has read yields no path.
 * The tests change stored rows, share an issue number between files or cut a file short, and
 * expect the matching finding in the result and, in two of them, in the page HTML.
 */
#include "app/source_check/source_check.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/ingest/ingestion_runs.hpp"
#include "app/source_check/check_page.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"

namespace kav::source_check {
namespace {

namespace fs = std::filesystem;

// Three items, the second repeated on page 2, a note without a serial number and the
// voucher's totals row (`printed` as its amount).
testing::VoucherSpec voucher(const std::string& issue_no, const std::string& printed) {
  testing::VoucherSpec layout;
  layout.heading_lines = {"Issue Voucher", "Issue No: " + issue_no + "  Issue Date: 15-07-2024",
                          "Budget Head: Surgical Items"};
  // The costs add up to 25 + 120 + 55 = 200, which a printed total of "200.00" matches. The third
  // row's 5 x 10.00 gives 50, a gap of 5 that exceeds COST_TOLERANCE.
  layout.rows = {{"1", "Paracetamol 500 mg Tab", "B1", "Care Pharma", "", "", "10", "2.50", "25.00"},
                 {"2", "Cotton Roll 500 g", "B2", "Care Pharma", "", "", "4", "30.00", "120.00"},
                 {"3", "Gauze Bandage 10 cm", "B3", "Care Pharma", "", "", "5", "10.00", "55.00"}};
  layout.rows.push_back(layout.rows[1]);
  layout.rows.push_back({"", "Received in good condition", "", "", "", "", "", "", ""});
  layout.rows.push_back({"", "Grand Total", "", "", "", "", "", "", printed});
  // Six rows at three a page make two pages: the three items, then the repeat, the note and the
  // total. With the header repeated, index 0 is the header row on both pages.
  layout.rows_per_page = 3;
  layout.repeat_header = true;
  return layout;
}

class SourceCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage::init_dynamic_schema();
    fs::create_directories("in");
  }
  // Stores the voucher through a folder run and checks it.
  SourceCheck stored(const std::string& name, const testing::VoucherSpec& layout) {
    testing::write_file("in/" + name, testing::make_voucher_pdf(layout));
    // EXPECT is used because gtest's ASSERT macros need a function returning void. A missing path
    // is recorded as a failure and passed on as an empty path, so no empty optional is
    // dereferenced.
    EXPECT_TRUE(ingest::ingest_pdf_folder("in", true).ok);
    const auto path = find_shown_pdf(name);
    EXPECT_TRUE(path);
    return check_source_file(name, path.value_or(fs::path()));
  }
  // Constructed with the fixture and so before SetUp, which uses relative paths for the folder and
  // the database.
  testing::TempRunDir run_;
};

// Ids in ascending order, so that a position here can be compared with an item's position in the
// voucher.
std::vector<long long> stored_ids(const std::string& file) {
  std::vector<long long> ids;
  for (const auto& r : storage::query("SELECT id FROM pdf_records WHERE source_file = ? ORDER BY id", {file}))
    ids.push_back(r.integer(0));
  return ids;
}

TEST_F(SourceCheckTest, EveryRowReadIsStoredOrDroppedWithItsReason) {
  const SourceCheck c = stored("IV-1.pdf", voucher("IV/1/2024", "200.00"));
  EXPECT_TRUE(c.from_archive);
  EXPECT_FALSE(c.content_differs);
  ASSERT_TRUE(c.outcome);
  EXPECT_EQ(c.outcome->file.outcome, ingest::Outcome::stored);
  ASSERT_EQ(c.pages.size(), 2u);

  struct Expected {
    int page;
    std::size_t row;
    RowFate fate;
    const char* why;
  };
  // Row indexes count from 0, whereas labels count from 1: index 1 on page 2 is "p2 t1 r2", and
  // the row it repeats, index 2 on page 1, is "p1 t1 r3".
  const Expected expected[] = {
      {1, 0, RowFate::header, "the header row"},
      {1, 1, RowFate::stored, ""},
      {1, 2, RowFate::stored, ""},
      {1, 3, RowFate::stored, ""},
      {2, 0, RowFate::header, "the header row"},
      {2, 1, RowFate::duplicate, "repeats row p1 t1 r3: the first one is kept"},
      {2, 2, RowFate::not_item, "no serial number"},
      {2, 3, RowFate::not_item, "a totals row (blocked word \"grand total\")"},
  };
  std::vector<long long> ids;
  for (const Expected& e : expected) {
    const CheckedPage& page = c.pages[e.page - 1];
    ASSERT_EQ(page.tables.size(), 1u);
    ASSERT_GT(page.tables[0].rows.size(), e.row);
    const CheckedRow& row = page.tables[0].rows[e.row];
    EXPECT_EQ(row.fate, e.fate) << row.label;
    if (e.fate == RowFate::stored) {
      ASSERT_TRUE(row.stored_id) << row.label;
      ids.push_back(*row.stored_id);
    } else {
      EXPECT_EQ(row.why, e.why) << row.label;
    }
  }
  // Equality also proves that no id was given to two rows and that no stored row was passed over.
  EXPECT_EQ(ids, stored_ids("IV-1.pdf"));
  EXPECT_TRUE(c.pages[1].tables[0].rows[3].printed_total);
  EXPECT_EQ(c.pages[1].reading->extraction.context_pages[0], 1) << "the issue number is carried to page 2";

  // The repeated 120.00 is left out: counting it would give 4 rows and 320.
  EXPECT_EQ(c.stored_rows, 3);
  EXPECT_DOUBLE_EQ(c.stored_cost, 200.0);
  EXPECT_TRUE(c.matches_database());
  // 5 x 10.00 is not 55.00.
  ASSERT_EQ(c.cost_gaps.size(), 1u);
  EXPECT_EQ(c.cost_gaps[0].label, "p1 t1 r4");
  EXPECT_TRUE(c.shared_issue_numbers.empty());

  const std::string html = check_page_html(c);
  EXPECT_NE(html.find("they agree"), std::string::npos);
  EXPECT_NE(html.find("id=\"row-p2 t1 r2\" data-fate=\"duplicate\""), std::string::npos);
}

TEST_F(SourceCheckTest, DifferencesFromTheDatabaseAndOtherFilesAreShown) {
  stored("IV-1.pdf", voucher("IV/1/2024", "200.00"));
  // The same issue number from another file, whose printed total does not add up.
  SourceCheck other = stored("IV-1 copy.pdf", voucher("IV/1/2024", "999.00"));
  ASSERT_EQ(other.shared_issue_numbers.size(), 1u);
  EXPECT_EQ(other.shared_issue_numbers[0].issue_number, "IV/1/2024");
  EXPECT_EQ(other.shared_issue_numbers[0].other_files, std::vector<std::string>{"IV-1.pdf"});
  // The printed 999.00 less the item sum of 200.00 leaves 799.00.
  EXPECT_NE(check_page_html(other).find("\u26A0 differs by <span data-money>\u20B9799.00</span>"),
            std::string::npos);

  // One stored row deleted, and one stored twice.
  const std::vector<long long> ids = stored_ids("IV-1.pdf");
  storage::execute("DELETE FROM pdf_records WHERE id = ?", {ids[0]});
  // One row removed and one added leave the count at 3, so comparing counts would miss the change;
  // rows have to be paired. The copied item is read once but stored twice, which leaves one of the
  // two unmatched.
  storage::execute(
      "INSERT INTO pdf_records (source_file, source_page, ingested_at, s_no, medicine_name, cost) "
      "SELECT source_file, source_page, ingested_at, s_no, medicine_name, cost FROM pdf_records WHERE id = ?",
      {ids[1]});
  const SourceCheck c = check_source_file("IV-1.pdf", *find_shown_pdf("IV-1.pdf"));
  EXPECT_FALSE(c.matches_database());
  EXPECT_EQ(c.read_not_stored, 1u) << "the deleted row";
  ASSERT_EQ(c.stored_not_read.size(), 1u);
  EXPECT_EQ(c.stored_not_read[0].s_no, "2");
  EXPECT_NE(check_page_html(c).find("the stored rows differ from what a reading gives"), std::string::npos);

  // Rows that a run did not store because another file of the run brought the same rows first.
  fs::create_directories("in2");
  testing::VoucherSpec first = voucher("IV/9/2024", "200.00");
  testing::VoucherSpec second = first;
  // A changed heading line makes the two PDFs differ in content while their item rows stay equal.
  second.heading_lines[0] = "Issue Voucher (office copy)";
  testing::write_file("in2/A.pdf", testing::make_voucher_pdf(first));
  testing::write_file("in2/B.pdf", testing::make_voucher_pdf(second));
  ASSERT_TRUE(ingest::ingest_pdf_folder("in2").ok);
  const auto b_path = find_shown_pdf("B.pdf");
  ASSERT_TRUE(b_path) << "named by the run's outcomes";
  const SourceCheck repeat = check_source_file("B.pdf", *b_path);
  // Index 2 is the second item, since the header takes 0; its twin is therefore the second id of
  // A.pdf, at(1).
  const CheckedRow& row = repeat.pages.at(0).tables.at(0).rows.at(2);
  EXPECT_EQ(row.fate, RowFate::not_stored);
  EXPECT_EQ(row.why, "the same row is stored from A.pdf (#" + std::to_string(stored_ids("A.pdf").at(1)) +
                         "): a run keeps the first of equal rows");
}

TEST_F(SourceCheckTest, OnlyFilesTheSystemReadAreShown) {
  testing::write_file("in/IV-2.pdf", testing::make_voucher_pdf(voucher("IV/2/2024", "200.00")));
  fs::create_directories("pdf_input");
  testing::write_file("pdf_input/never read.pdf", testing::make_voucher_pdf(voucher("IV/3/2024", "1")));
  EXPECT_FALSE(find_shown_pdf("IV-2.pdf"));
  EXPECT_FALSE(find_shown_pdf("never read.pdf")) << "lies in the fixed folder, but no run read it";
  // A damaged file is named by the run's outcomes only: it may still be checked.
  std::string cut = testing::make_voucher_pdf(voucher("IV/2/2024", "200.00"));
  // A PDF normally ends with its cross-reference table and trailer, so losing the last quarter
  // removes them.
  cut.resize(cut.size() * 3 / 4);
  testing::write_file("in/cut.pdf", cut);
  ingest::ingest_pdf_folder("in");
  EXPECT_TRUE(find_shown_pdf("IV-2.pdf"));
  EXPECT_TRUE(find_shown_pdf("../in/IV-2.pdf")) << "a name with folder parts is its base name";
  const auto cut_path = find_shown_pdf("cut.pdf");
  ASSERT_TRUE(cut_path);
  const SourceCheck c = check_source_file("cut.pdf", *cut_path);
  EXPECT_EQ(c.stored_rows, 0);
  // Either way of reporting the cut is accepted here, while the recorded outcome must be exactly
  // damaged.
  EXPECT_TRUE(c.reading.damage || c.reading.failure);
  EXPECT_EQ(c.outcome->file.outcome, ingest::Outcome::damaged);
  EXPECT_FALSE(find_shown_pdf(""));
}

}  // namespace
}  // namespace kav::source_check
