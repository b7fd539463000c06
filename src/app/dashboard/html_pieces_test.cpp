// The hand-written parts of the page: escaping, rupee cells, file groups and their totals.
#include "app/dashboard/html_pieces.hpp"

#include "app/normalise/timestamps.hpp"

#include <gtest/gtest.h>

namespace kav::dashboard {
namespace {

TEST(HtmlPieces, RowGroupsEscapeTextsAndShowMoneyInRupees) {
  analysis::RowListing listing;
  listing.selected_columns = {"source_file", "medicine_name", "cost", "rate_per_unit"};
  listing.rows = {
      {"<a>'x'.pdf", "", {"Cotton & \"Gauze\"", "1234.5", " "}, 1500},
      {"<a>'x'.pdf", "", {"Zinc", "n/a <b>", std::nullopt}, 2},
      {"b.pdf", "", {std::nullopt}, 0.5},  // stored before the later columns existed
  };
  const std::map<std::string, analysis::IssueTotals> totals = {{"<a>'x'.pdf", {100, 7, 107}}};
  EXPECT_EQ(
      row_groups_html(listing, totals),
      "<tbody class=\"file-group\">\n"
      "<tr><td><bdi>&lt;a&gt;&apos;x&apos;.pdf</bdi></td><td><bdi>Cotton &amp; &quot;Gauze&quot;</bdi></td>"
      "<td class=\"num\"><bdi>\u20B91,234.50</bdi></td><td><bdi> </bdi></td><td>1,500</td></tr>\n"
      "<tr><td><bdi>&lt;a&gt;&apos;x&apos;.pdf</bdi></td><td><bdi>Zinc</bdi></td>"
      "<td class=\"num\"><bdi>n/a &lt;b&gt;</bdi></td><td></td><td>2</td></tr>\n"
      "<tr class=\"file-total\"><td colspan=\"5\"><span "
      "class=\"file-name\"><bdi>&lt;a&gt;&apos;x&apos;.pdf</bdi></span> "
      "<span>Subtotal <b>\u20B9100.00</b></span> <span>Tax 7 % <b>\u20B97.00</b></span> "
      "<span>Total <b>\u20B9107.00</b></span></td></tr>\n"
      "</tbody>\n"
      "<tbody class=\"file-group\">\n"
      "<tr><td><bdi>b.pdf</bdi></td><td></td><td></td><td></td>"
      "<td>0.5</td></tr>\n"
      "</tbody>\n");
  EXPECT_EQ(row_groups_html({}, totals), "");
}

TEST(HtmlPieces, SourceFileRowsLinkEscapedNamesAndShowListedTotals) {
  analysis::SourceFileEntry listed{"a&b \"1\".pdf", 12, "2025-01-02T10:00:00", true, 3, 1, 2, 0};
  analysis::SourceFileEntry missing{"<gone>.pdf", 1, "", false, 0, 0, 0, 0};
  const std::map<std::string, analysis::IssueTotals> totals = {{listed.source_file, {100, 7, 1234567.5}}};
  const std::string html = source_file_rows_html({listed, missing}, totals);
  EXPECT_EQ(
      html,
      "<tr><td class=\"file-name\"><bdi>a&amp;b &quot;1&quot;.pdf</bdi></td><td class=\"num\">12</td>"
      "<td><bdi>" +
          normalise::local_display_time("2025-01-02T10:00:00") +
          "</bdi></td><td class=\"num\">3 <span class=\"muted\">(2)</span></td>"
          "<td class=\"num\">1 <span class=\"muted\">(0)</span></td><td class=\"num\" "
          "data-money>\u20B912,34,567.50</td>"
          "<td class=\"row-actions\"><a href=\"/source-file/view?source_file=a%26b%20%221%22.pdf\" "
          "target=\"_blank\" rel=\"noopener\" class=\"button small\">View PDF</a>"
          "<a href=\"/source-file/check?source_file=a%26b%20%221%22.pdf\" class=\"button small\">Check what "
          "was "
          "read</a>"
          "<form method=\"post\" action=\"/data/delete-source\" class=\"inline\" "
          "data-confirm=\"Delete every row of this file?\"><input type=\"hidden\" name=\"source_file\" "
          "value=\"a&amp;b &quot;1&quot;.pdf\"><button type=\"submit\" class=\"small danger\">Delete "
          "data</button>"
          "</form></td></tr>\n"
          "<tr><td class=\"file-name\"><bdi>&lt;gone&gt;.pdf</bdi></td><td class=\"num\">1</td><td></td>"
          "<td class=\"num\">0 <span class=\"muted\">(0)</span></td><td class=\"num\">0 <span "
          "class=\"muted\">(0)"
          "</span></td><td class=\"num\" data-money></td><td class=\"row-actions\"><span class=\"muted "
          "small\">PDF not found"
          "</span><form method=\"post\" action=\"/data/delete-source\" class=\"inline\" "
          "data-confirm=\"Delete every row of this file?\"><input type=\"hidden\" name=\"source_file\" "
          "value=\"&lt;gone&gt;.pdf\"><button type=\"submit\" class=\"small danger\">Delete data</button>"
          "</form></td></tr>\n");
}

TEST(HtmlPieces, OptionsMarkOnlyTheFirstEqualChoice) {
  EXPECT_EQ(
      options_html({"A\"1", "B", "B"}, "B"),
      "<option value=\"A&quot;1\" dir=\"auto\">A&quot;1</option><option value=\"B\" dir=\"auto\" selected>B"
      "</option><option value=\"B\" dir=\"auto\">B</option>");
  EXPECT_EQ(options_html({"", "B"}, ""),
            "<option value=\"\" dir=\"auto\"></option><option value=\"B\" dir=\"auto\">B</option>");
}

}  // namespace
}  // namespace kav::dashboard
