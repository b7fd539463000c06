/*
 * Runs read_voucher on generated PDFs and checks its result from page layout down to single rows.
 * One voucher spread over two pages exercises repeats, rows that are not items, context carried
 * between pages and the printed total in a single reading. The other test covers files that cannot
 * be opened or are cut short. Both work in a temporary run directory.
 */
#include "app/ingest/voucher_reading.hpp"

#include <gtest/gtest.h>

#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"

namespace kav::ingest {
namespace {

// A two-page voucher: three items, the second repeated on page 2, a note row without a serial
// number and a totals row.
testing::VoucherSpec two_page_voucher() {
  testing::VoucherSpec layout;
  layout.rows = testing::sample_item_rows(3);
  // Record 3 thus repeats record 1, across the page break.
  layout.rows.push_back(layout.rows[1]);
  layout.rows.push_back({"", "Received in good condition", "", "", "", "", "", "", ""});
  layout.rows.push_back({"", "Grand Total", "", "", "", "", "", "", "1,234.50"});
  // Six rows at three per page fill exactly two pages, each with its own header, which is why the
  // test expects four table rows per page.
  layout.rows_per_page = 3;
  layout.repeat_header = true;
  return layout;
}

TEST(ReadVoucher, TellsWhatBecameOfEveryRow) {
  testing::TempRunDir dir;
  testing::write_file("v.pdf", testing::make_voucher_pdf(two_page_voucher()));
  const VoucherReading r = read_voucher("v.pdf", "v.pdf");
  ASSERT_FALSE(r.failure);
  EXPECT_FALSE(r.damage);
  ASSERT_EQ(r.page_count, 2);
  ASSERT_EQ(r.pages.size(), 2u);

  // Both pages: one table each, a header row and then records.
  for (const PageReading& page : r.pages) {
    ASSERT_EQ(page.extraction.readings.size(), 1u);
    const TableReading& t = page.extraction.readings[0];
    ASSERT_EQ(t.roles.size(), 4u);
    EXPECT_EQ(t.roles[0], RowRole::header);
    for (std::size_t k = 1; k < 4; ++k) {
      EXPECT_EQ(t.roles[k], RowRole::record);
      // Row 0 is the header, so table row k holds record k - 1 of its page.
      EXPECT_EQ(t.records[k], k - 1);
    }
    EXPECT_EQ(t.cells[0][1], "Item Name");
    EXPECT_FALSE(page.layout.tables.empty());
  }
  // Counted over the whole file: page 1 brought records 0 to 2.
  EXPECT_EQ(r.pages[1].first_record, 3u);
  // The page context: read on page 1, carried over to page 2.
  EXPECT_EQ(r.pages[0].extraction.context_pages[0], 1);
  EXPECT_EQ(r.pages[1].extraction.context_pages[0], 1);
  EXPECT_EQ(r.pages[1].extraction.context.issue_number, "IV/117/2024");

  ASSERT_EQ(r.records.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(r.records[i].kept()) << i;
  EXPECT_EQ(r.records[3].duplicate_of, std::optional<std::size_t>(1));
  EXPECT_FALSE(r.records[3].kept());
  EXPECT_EQ(r.records[4].why_not_item, "no serial number");
  EXPECT_EQ(r.records[5].why_not_item, "a totals row (blocked word \"grand total\")");
  EXPECT_EQ(r.records[5].page, 2);
  // Six records less one repeat, one note and one totals row.
  EXPECT_EQ(r.kept_rows(), 3u);
  ASSERT_TRUE(r.printed_total);
  EXPECT_DOUBLE_EQ(*r.printed_total, 1234.5);
  EXPECT_EQ(r.printed_total_record, std::optional<std::size_t>(5));
}

TEST(ReadVoucher, FilesThatCannotBeReadSayWhy) {
  testing::TempRunDir dir;
  testing::write_file("text.pdf", "just text");
  std::string cut = testing::make_voucher_pdf(two_page_voucher());
  // Keeping two thirds of the bytes drops the end of the file, where a PDF normally has its
  // cross-reference data.
  cut.resize(cut.size() * 2 / 3);
  testing::write_file("cut.pdf", cut);

  const VoucherReading text = read_voucher("text.pdf", "text.pdf");
  ASSERT_TRUE(text.failure);
  EXPECT_NE(text.failure->find("not a readable PDF"), std::string::npos) << *text.failure;
  EXPECT_TRUE(text.pages.empty());
  EXPECT_FALSE(read_voucher("missing.pdf", "missing.pdf").failure->empty());

  const VoucherReading damaged = read_voucher("cut.pdf", "cut.pdf");
  // Whether the cut file still opens is left open: either a failure or a damage report is
  // accepted.
  EXPECT_TRUE(damaged.damage || damaged.failure);
}

}  // namespace
}  // namespace kav::ingest
