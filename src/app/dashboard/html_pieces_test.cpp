// The hand-written parts of the page: escaping, rupee cells, file groups and their totals.
#include "app/dashboard/html_pieces.hpp"

#include "app/normalise/timestamps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav::dashboard {
namespace {

// The first two rows share a file name and so one tbody; the change of name at the third closes
// that group and opens another.
TEST(HtmlPieces, RowGroupsEscapeTextsAndShowMoneyInRupees) {
  analysis::RowListing listing;
  listing.selected_columns = {"source_file", "medicine_name", "cost", "rate_per_unit"};
  // The blank rate " " and the missing one become plain cells without data-money, while "n/a <b>"
  // keeps its money cell but is shown escaped, as it is no number. The last row holds one value
  // for three item columns, so the other two cells come out empty.
  listing.rows = {
      {"<a>'x'.pdf", "", {"Cotton & \"Gauze\"", "1234.5", " "}, 1500},
      {"<a>'x'.pdf", "", {"Zinc", "n/a <b>", std::nullopt}, 2},
      {"b.pdf", "", {std::nullopt}, 0.5},  // stored before the later columns existed
  };
  // Only the first file has totals, so the group of b.pdf must end without a file-total line.
  const std::map<std::string, analysis::IssueTotals> totals = {{"<a>'x'.pdf", {100, 7, 107}}};
  // The colspan is 5: four selected columns and the item total. The quantities 1500 and 0.5 are
  // grouped as figures, without a rupee sign.
  EXPECT_EQ(row_groups_html(listing, totals),
            "<tbody class=\"file-group\">\n"
            "<tr><td>&lt;a&gt;&apos;x&apos;.pdf<td>Cotton &amp; &quot;Gauze&quot;"
            "<td data-money>\u20B91,234.50<td> <td>1,500\n"
            "<tr><td>&lt;a&gt;&apos;x&apos;.pdf<td>Zinc"
            "<td data-money>n/a &lt;b&gt;<td><td>2\n"
            "<tr class=\"file-total\"><td colspan=\"5\"><span "
            "class=\"file-name\"><bdi>&lt;a&gt;&apos;x&apos;.pdf</bdi></span> "
            "<span>Subtotal <b data-money>\u20B9100.00</b></span> <span>Tax 7 % <b "
            "data-money>\u20B97.00</b></span> "
            "<span>Total <b data-money>\u20B9107.00</b></span>\n"
            "</tbody>\n"
            "<tbody class=\"file-group\">\n"
            "<tr><td>b.pdf<td><td><td>"
            "<td>0.5\n"
            "</tbody>\n");
  // Without rows no group is ever opened, so totals alone write nothing.
  EXPECT_EQ(row_groups_html({}, totals), "");
}

TEST(HtmlPieces, RowCellsIsolateAllButPlainAsciiAndReadGroupedMoney) {
  analysis::RowListing listing;
  listing.selected_columns = {"source_file", "medicine_name", "supplier", "cost", "rate_per_unit"};
  // The stored amounts already carry commas: "1,00,540.00" must be read as a number and grouped
  // again, and "5,300" gains its two decimals. The plain file name stays bare, while the Arabic
  // text and the one with a direction control are isolated.
  listing.rows = {{"v.pdf", "", {"\u0627\u0644 Tab", "a\u202Eb", "1,00,540.00", "5,300"}, 1}};
  EXPECT_EQ(
      row_groups_html(listing, {}),
      "<tbody class=\"file-group\">\n"
      "<tr><td>v.pdf<td><bdi>\u0627\u0644 Tab</bdi><td><bdi>a<span class=\"bidi-mark\">U+202E</span>b</bdi>"
      "<td data-money>\u20B91,00,540.00<td data-money>\u20B95,300.00<td>1\n"
      "</tbody>\n");
}

TEST(HtmlPieces, SourceFileRowsLinkEscapedNamesAndShowListedTotals) {
  // The counts are given as both distinct counts, then both new counts, but shown in pairs: 3 (2)
  // for drugs and 1 (0) for surgical items.
  analysis::SourceFileEntry listed{"a&b \"1\".pdf", 12, "2025-01-02T10:00:00", true, 3, 1, 2, 0};
  // With no PDF to view, both links give way to "PDF not found", but the delete form stays. The
  // empty ingestion time gives an empty cell without a bdi.
  analysis::SourceFileEntry missing{"<gone>.pdf", 1, "", false, 0, 0, 0, 0};
  // The total differs from subtotal plus tax, which shows that the cell takes the stored total and
  // does not add it up.
  const std::map<std::string, analysis::IssueTotals> totals = {{listed.source_file, {100, 7, 1234567.5}}};
  const std::string html = source_file_rows_html({listed, missing}, totals);
  // The file name is percent-encoded in the links but only HTML-escaped in the hidden input, so
  // the form posts the name as stored. The expected time comes from the same function as the
  // page's, so no fixed display format is assumed here.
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
  // Both "B" choices equal the selected text, but only the first may carry the mark. Only the last
  // option gets an end tag.
  EXPECT_EQ(options_html({"A\"1", "B", "B"}, "B"),
            "<option value=\"A&quot;1\" dir=\"auto\">A&quot;1<option selected>B<option>B</option>");
  // An empty selection marks nothing, even where a choice is itself empty; that choice still needs
  // its value attribute.
  EXPECT_EQ(options_html({"", "B"}, ""), "<option value=\"\" dir=\"auto\"><option>B</option>");
  EXPECT_EQ(options_html({}, "B"), "");
}

TEST(HtmlPieces, OptionsKeepTheirValueWhereTheTextWouldNotSendIt) {
  // Only a choice whose text the browser sends back unchanged goes without its value.
  struct Case {
    std::string choice, html;
  };
  // Each case after the first two breaks one condition of a bare choice: a run of blanks, a blank
  // at either end, a control character, markup or a character outside ASCII. In the last case the
  // value keeps the raw control, while the shown text has it as [U+202E].
  const std::vector<Case> cases = {
      {"Care Pharma", "<option>Care Pharma</option>"},
      {"IV/201/2024 (a)", "<option>IV/201/2024 (a)</option>"},
      {"two  blanks", "<option value=\"two  blanks\" dir=\"auto\">two  blanks</option>"},
      {" lead", "<option value=\" lead\" dir=\"auto\"> lead</option>"},
      {"tail ", "<option value=\"tail \" dir=\"auto\">tail </option>"},
      {"tab\there", "<option value=\"tab\there\" dir=\"auto\">tab\there</option>"},
      {"a&b", "<option value=\"a&amp;b\" dir=\"auto\">a&amp;b</option>"},
      {"<x>", "<option value=\"&lt;x&gt;\" dir=\"auto\">&lt;x&gt;</option>"},
      {"Caf\u00E9", "<option value=\"Caf\u00E9\" dir=\"auto\">Caf\u00E9</option>"},
      {"a\u202Eb", "<option value=\"a\u202Eb\" dir=\"auto\">a[U+202E]b</option>"},
  };
  // The choice is printed on a failure, since the loop goes on and the line number alone would not
  // tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(options_html({c.choice}, ""), c.html) << c.choice;
}

}  // namespace
}  // namespace kav::dashboard
