/*
 * Builds the HTML page that sets what was read from a source file beside the image of each printed
 * page and the rows stored from it. check_page_html writes the head, the summary of checks and the
 * colour legend, then for each page the overlay, the page context and the tables. The helpers
 * append to one string, so the order of calls is the order on the page. The findings arrive ready
 * in SourceCheck, except the comparison of totals, which is made here. Row labels and table
 * numbers tie the parts together, so they must be written alike in each.
 */
#include "app/source_check/check_page.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/ingest/voucher_checks.hpp"
#include "app/normalise/money.hpp"
#include "app/shell/params.hpp"
#include "app/shell/templates.hpp"
#include "pdf/document.hpp"

namespace kav::source_check {

namespace {

using shell::append_html_escaped;
using shell::append_shown_text;

// Two decimals serve quantities, rates and SVG coordinates alike. snprintf cuts a result too long
// for the buffer to 31 characters instead of writing past it.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Only 1 takes the singular, so zero reads "0 item rows".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A link to one of the file's own addresses, with the name as its parameter.
void append_file_href(std::string& out, const char* path, const std::string& name,
                      const std::string& more = {}) {
  // Two layers of encoding: url_encode keeps the name within its parameter, then the whole address
  // is escaped for the attribute, so "&page=2" in `more` is written as "&amp;page=2". `more` must
  // come already encoded for a URL.
  std::string href = std::string(path) + "?source_file=" + shell::url_encode(name) + more;
  append_html_escaped(out, href);
}

// How a check came out, shown by the class of its list item; info passes no judgement and gets no
// extra class.
enum class Mark { good, warn, info };

// Leaves the list item open: the caller must write the closing tag after its text.
void open_check(std::string& out, Mark mark) {
  out += mark == Mark::good   ? "<li class=\"check-item good\">"
         : mark == Mark::warn ? "<li class=\"check-item warn\">"
                              : "<li class=\"check-item\">";
}

// Writes one list item for each check. Failure and damage appear only when present, while the
// other checks are written in either case, so that a passed check can be told from one not made.
void summary_html(std::string& out, const SourceCheck& c) {
  const ingest::VoucherReading& r = c.reading;
  out += "<section class=\"panel\" id=\"checks\"><h2>Outcome and checks</h2><ul class=\"checks\">";

  open_check(out, Mark::info);
  out += "<span class=\"check-label\">Latest run</span> ";
  // A file may have no outcome among the kept runs; this is shown as a plain note, not as a
  // warning.
  if (c.outcome) {
    append_shown_text(out, ingest::describe_outcome(c.outcome->file));
    out += " <span class=\"muted\">(";
    append_shown_text(out,
                      c.outcome->run_kind == "automatic" ? std::string("fixed folder") : c.outcome->run_kind);
    out += " run, ";
    append_shown_text(out, c.outcome->ran_at);
    out += " UTC)</span>";
  } else {
    out += "<span class=\"muted\">not among the kept runs</span>";
  }
  out += "</li>";

  // The count alone decides the mark: any stored row makes it good, even if the reading gives
  // another number. That difference is for the database check further down.
  open_check(out, c.stored_rows > 0 ? Mark::good : Mark::warn);
  out += "<span class=\"check-label\">Rows stored</span> <span id=\"stored-rows\">" +
         std::to_string(c.stored_rows) + "</span>";
  out += " <span class=\"muted\">(a reading gives " + plural(c.read_item_rows, "item row", "item rows") +
         ")</span></li>";

  if (r.failure) {
    open_check(out, Mark::warn);
    out += "<span class=\"check-label\">Reading</span> stopped: ";
    append_shown_text(out, *r.failure);
    out += "</li>";
  }
  if (r.damage) {
    open_check(out, Mark::warn);
    out +=
        "<span class=\"check-label\">Damage</span> the file is damaged or incomplete, so a run stores "
        "nothing of it: ";
    append_shown_text(out, *r.damage);
    out += "</li>";
  }

  // The printed total against the rows stored (the rows read when none are).
  if (r.printed_total) {
    // With nothing stored, the rows read stand in. If 500.00 is printed, no row is stored and the
    // rows read cost 500.00, the line says that the rows read add up to it and agree.
    const bool stored = c.stored_rows > 0;
    const double sum = stored ? c.stored_cost : c.read_cost;
    // The absolute gap makes a sum too high count like one too low, and a gap of exactly the
    // tolerance still agrees.
    const double gap = std::fabs(*r.printed_total - sum);
    const bool good = gap <= ingest::TOTAL_TOLERANCE;
    open_check(out, good ? Mark::good : Mark::warn);
    out += "<span class=\"check-label\">Printed total</span> <span id=\"total-check\">";
    out += "<span data-money>" + normalise::format_inr(*r.printed_total) + "</span>, ";
    out += stored ? "stored rows add up to " : "rows read add up to ";
    out += "<span data-money>" + normalise::format_inr(sum) + "</span>";
    if (good)
      out += ": they agree";
    else
      out += ": \u26A0 differs by <span data-money>" + normalise::format_inr(gap) + "</span>";
    out += "</span></li>";
  } else {
    open_check(out, Mark::info);
    out +=
        "<span class=\"check-label\">Printed total</span> <span id=\"total-check\" class=\"muted\">the "
        "voucher prints no totals row</span></li>";
  }

  open_check(out, c.cost_gaps.empty() ? Mark::good : Mark::warn);
  out += "<span class=\"check-label\">Cost against quantity \u00D7 rate</span> ";
  if (c.cost_gaps.empty()) {
    out += "every item row within <span data-money>\u20B91.00</span>";
  } else {
    out += plural(c.cost_gaps.size(), "row differs", "rows differ") +
           " by more than \u20B91:<ul class=\"gaps\">";
    for (const CostGap& g : c.cost_gaps) {
      // The link works because read_table_html gives the row the id "row-" followed by the same
      // label; change both together.
      out += "<li><a href=\"#row-";
      append_html_escaped(out, g.label);
      out += "\">";
      append_shown_text(out, g.label);
      out += "</a> ";
      append_shown_text(out, g.medicine_name);
      out += ": " + number(g.quantity) + " \u00D7 " + number(g.rate) + " = <span data-money>" +
             normalise::format_inr(g.quantity * g.rate) + "</span>, cost <span data-money>" +
             normalise::format_inr(g.cost) + "</span></li>";
    }
    out += "</ul>";
  }
  out += "</li>";

  open_check(out, c.shared_issue_numbers.empty() ? Mark::good : Mark::warn);
  out += "<span class=\"check-label\">Issue numbers</span> ";
  if (c.shared_issue_numbers.empty()) {
    out += "no other stored file carries this file's issue numbers";
  } else {
    out += "<ul class=\"shared\">";
    for (const SharedIssueNumber& s : c.shared_issue_numbers) {
      out += "<li>";
      append_shown_text(out, s.issue_number);
      out += " is also stored from ";
      for (std::size_t i = 0; i < s.other_files.size(); ++i) {
        if (i) out += ", ";
        // Leads to the same kind of check page for the other file, so that the two can be
        // compared.
        out += "<a href=\"";
        append_file_href(out, "/source-file/check", s.other_files[i]);
        out += "\">";
        append_shown_text(out, s.other_files[i]);
        out += "</a>";
      }
      out += "</li>";
    }
    out += "</ul>";
  }
  out += "</li>";

  open_check(out, c.matches_database() ? Mark::good : Mark::warn);
  out += "<span class=\"check-label\">Database</span> <span id=\"database-check\">";
  if (c.matches_database()) {
    out += "the stored rows are exactly the rows a reading of the file gives";
  } else {
    out +=
        "\u26A0 the stored rows differ from what a reading gives (a file stored by an older version, "
        "rows deleted, or the file stored twice):";
    // Rows missing from the database are only counted here; they show one by one as not stored in
    // the page tables. Stored rows that no reading gives have no place there, so they are listed
    // below.
    if (c.read_not_stored > 0)
      out += " " + plural(c.read_not_stored, "item row read is", "item rows read are") + " not stored;";
    if (!c.stored_not_read.empty()) {
      // The span is closed before the list, since a list may not stand inside a span. An empty one
      // is opened after it, so that the closing tag shared by all branches still has a partner.
      out += " " + plural(c.stored_not_read.size(), "stored row is", "stored rows are") +
             " not given by a reading:</span><ul class=\"unmatched\">";
      for (const UnmatchedStoredRow& s : c.stored_not_read) {
        out += "<li>#" + std::to_string(s.id) + " page " + std::to_string(s.page) + ", S.No ";
        append_shown_text(out, s.s_no);
        out += " ";
        append_shown_text(out, s.medicine_name);
        out += ", cost ";
        append_shown_text(out, s.cost);
        out += "</li>";
      }
      out += "</ul><span>";
    }
  }
  out += "</span></li>";

  // Matching content earns no good mark, only a neutral one; this check speaks up just when the
  // content differs.
  open_check(out, c.content_differs ? Mark::warn : Mark::info);
  out += "<span class=\"check-label\">File read</span> ";
  out += c.from_archive ? "the archive copy" : "the copy in the PDF folder";
  out += " (" + plural(static_cast<std::size_t>(r.page_count), "page", "pages") + ")";
  if (c.content_differs)
    out +=
        ": \u26A0 its content differs from every file stored under this name, so what is shown may not be "
        "what was stored";
  out += "</li></ul></section>\n";
}

// Explains the colours used by the overlay and the tables. A swatch matches them only if its key
// is the text fate_key() gives for that fate, since both build the class name "fate-" plus key.
void legend_html(std::string& out) {
  out += "<section class=\"panel legend\" aria-label=\"Colours\"><ul class=\"legend-list\">";
  const std::array<std::pair<const char*, const char*>, 6> items = {{
      {"header", "header row"},
      {"stored", "item row, stored"},
      {"not-stored", "item row, not stored"},
      {"not-item", "dropped: no item line"},
      {"duplicate", "dropped: repeats a row"},
      {"not-read", "heading, or a table not read"},
  }};
  // Keys and texts are constants without HTML characters, so they go in unescaped.
  for (const auto& [key, text] : items) {
    out += "<li><span class=\"swatch fate-";
    out += key;
    out += "\"></span>";
    out += text;
    out += "</li>";
  }
  out += "</ul></section>\n";
}

// What became of a row, in words, for the table beside the page and the overlay's titles.
std::string fate_text(const CheckedRow& row) {
  // Returns plain text, in which `why` may hold anything read from the file, so callers must
  // escape it.
  std::string text;
  switch (row.fate) {
    case RowFate::stored:
      // A row with the fate `stored` must carry its stored_id; it is read here without a check.
      text = "stored as #" + std::to_string(*row.stored_id);
      break;
    case RowFate::header:
      text = "header row";
      break;
    case RowFate::title:
      text = "heading";
      break;
    case RowFate::not_stored:
      text = "not stored: " + row.why;
      break;
    case RowFate::not_item:
    case RowFate::duplicate:
    case RowFate::not_read:
      text = "dropped: " + row.why;
      break;
  }
  // Added to whatever the fate gave, as the row of the printed total can have any of them.
  if (row.printed_total) text += " (the printed total)";
  return text;
}

void context_html(std::string& out, const ingest::PageExtraction& page) {
  const ingest::PageContext& c = page.context;
  // The order is a rule: position k here is also the index into page.context_pages, which tells
  // the page each value came from. The pointers refer into `page` and are used only during this
  // call.
  const std::array<std::pair<const char*, const std::string*>, 4> values = {{
      {"Issue number", &c.issue_number},
      {"Issue date", &c.issue_date},
      {"Quarter", &c.quarter},
      {"Budget head", &c.category},
  }};
  out += "<dl class=\"context\">";
  for (std::size_t k = 0; k < values.size(); ++k) {
    out += "<dt>";
    out += values[k].first;
    out += "</dt><dd>";
    if (values[k].second->empty()) {
      out += "<span class=\"muted\">not found</span>";
    } else {
      append_shown_text(out, *values[k].second);
      // On page 3, a value whose source is 3 was "read on this page", while a source of 1 gives
      // "carried over from page 1". An empty value has no source to show, so this is not reached
      // for it.
      const int from = page.context_pages[k];
      out += " <span class=\"muted small\">";
      out += from == page.number ? std::string("read on this page")
                                 : "carried over from page " + std::to_string(from);
      out += "</span>";
    }
    out += "</dd>";
  }
  out += "</dl>";
}

// The table rows as read, each with what became of it.
void read_table_html(std::string& out, const CheckedTable& table, std::size_t t) {
  // `t` counts from 0 and people count from 1; the overlay writes the same t + 1 as data-table.
  out += "<h3>Table " + std::to_string(t + 1) + "</h3>";
  // The reason stands above the rows, which are still listed, so that a table left out can be
  // examined.
  if (!table.not_read_because.empty()) {
    out += "<p class=\"not-read-note\">Not read: ";
    append_shown_text(out, table.not_read_because);
    out += "</p>";
  }
  // Each body row writes as many cells as were read for it, so one wide header cell spans them
  // all.
  out +=
      "<div class=\"table-scroll\"><table class=\"read-rows\"><thead><tr><th>Row</th><th>What became of "
      "it</th>"
      "<th colspan=\"99\">Cells as read</th></tr></thead><tbody>";
  for (const CheckedRow& row : table.rows) {
    out += "<tr class=\"fate-";
    out += fate_key(row.fate);
    if (row.printed_total) out += " printed-total";
    // The id is the target of the links in the summary, and the overlay's cells name the same
    // label in data-row.
    out += "\" id=\"row-";
    append_html_escaped(out, row.label);
    out += "\" data-fate=\"";
    out += fate_key(row.fate);
    out += "\"";
    // Left out when the row has no stored record, so the attribute's presence tells the two apart.
    if (row.stored_id) out += " data-stored-id=\"" + std::to_string(*row.stored_id) + "\"";
    out += "><th scope=\"row\">";
    append_shown_text(out, row.label);
    out += "</th><td class=\"fate\">";
    append_shown_text(out, fate_text(row));
    out += "</td>";
    for (const std::string& cell : row.cells) {
      out += "<td>";
      append_shown_text(out, cell);
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</tbody></table></div>";
}

// Lays an SVG drawing of the found tables over the page image. `page.reading` must be set, as it
// supplies the frame, which fixes the page's size and turn, and the layout with the table boxes.
void overlay_html(std::string& out, const CheckedPage& page, const std::string& source_file) {
  const ingest::PageReading& reading = *page.reading;
  // Two sizes of one page: this one is the coordinate system of the drawing, the next is the pixel
  // size of the image. Both come from the same frame, so their proportions agree.
  const pdf::PageSize size = pdf::displayed_size(reading.frame);
  const pdf::ImageSize image = pdf::render_size(reading.frame, PAGE_IMAGE_DPI);
  out += "<figure class=\"page-view\"><div class=\"page-image\"><img src=\"";
  append_file_href(out, "/source-file/page.png", source_file, "&page=" + std::to_string(page.number));
  // The stated width and height let the browser keep the space free before the lazily loaded image
  // arrives, so that links to later pages do not land in the wrong place.
  out += "\" width=\"" + std::to_string(image.width) + "\" height=\"" + std::to_string(image.height) +
         "\" alt=\"Page " + std::to_string(page.number) + " as printed\" loading=\"lazy\">";
  // The viewBox takes page units, so boxes need no conversion to pixels. With preserveAspectRatio
  // set to none the drawing stretches to its element instead of being fitted with margins, which
  // would shift the boxes.
  out += "<svg class=\"overlay\" viewBox=\"0 0 " + number(size.width) + " " + number(size.height) +
         "\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"Found tables of page " +
         std::to_string(page.number) + "\">";
  // The fate of each grid row of each found table, by table index.
  for (std::size_t t = 0; t < page.tables.size(); ++t) {
    const CheckedTable& table = page.tables[t];
    // A table without a layout is not drawn. The number written below comes from t, so the tables
    // after it keep the number of their heading.
    if (table.index >= reading.layout.tables.size()) continue;
    const pdf::TableLayout& layout = reading.layout.tables[table.index];
    // Finds the checked row of a cell by its grid row. With 3 grid rows and checked rows at 0 and
    // 2, entry 1 stays null and its cells are drawn as "empty". The pointers refer into
    // table.rows, which does not change here. A negative row count becomes an empty list rather
    // than a huge size.
    std::vector<const CheckedRow*> by_grid_row(static_cast<std::size_t>(std::max(0, layout.rows)), nullptr);
    for (const CheckedRow& row : table.rows)
      if (row.grid_row < by_grid_row.size()) by_grid_row[row.grid_row] = &row;
    // Layout boxes are in the coordinates of the reading, which may be turned, so each must go
    // through displayed_box before it is drawn.
    const pdf::Rect box = pdf::displayed_box(reading.frame, layout.box);
    out += "<g class=\"found-table\" data-table=\"" + std::to_string(t + 1) +
           "\"><rect class=\"table-box\" x=\"" + number(box.x0) + "\" y=\"" + number(box.y0) + "\" width=\"" +
           number(box.x1 - box.x0) + "\" height=\"" + number(box.y1 - box.y0) + "\"/>";
    for (const pdf::CellLayout& cell : layout.cells) {
      // The sign is tested before the cast, since a negative row would turn into a very large
      // index.
      const CheckedRow* row = cell.row >= 0 && static_cast<std::size_t>(cell.row) < by_grid_row.size()
                                  ? by_grid_row[cell.row]
                                  : nullptr;
      const pdf::Rect b = pdf::displayed_box(reading.frame, cell.box);
      out += "<rect class=\"cell fate-";
      out += row ? fate_key(row->fate) : std::string_view("empty");
      out += "\" x=\"" + number(b.x0) + "\" y=\"" + number(b.y0) + "\" width=\"" + number(b.x1 - b.x0) +
             "\" height=\"" + number(b.y1 - b.y0) + "\"";
      // A cell with a row carries its label and, as a title the browser can show on hover, what
      // became of it. Without a row the rectangle closes itself.
      if (row) {
        out += " data-row=\"";
        append_html_escaped(out, row->label);
        out += "\"><title>";
        append_html_escaped(out, row->label + ": " + fate_text(*row));
        out += "</title></rect>";
      } else {
        out += "/>";
      }
    }
    out += "</g>";
  }
  out += "</svg></div><figcaption class=\"muted small\">Page " + std::to_string(page.number);
  if (reading.frame.quarter_turns != 0) out += ", read turned a quarter so that its text runs left to right";
  out += "</figcaption></figure>";
}

}  // namespace

// Puts the whole page together in memory and returns it; sending it is left to the caller.
std::string check_page_html(const SourceCheck& c) {
  std::string out;
  out.reserve(64 * 1024);
  out +=
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><link rel=\"icon\" href=\"data:,\"><title>Check ";
  // The title element holds text only, so markup such as <bdi> would show as letters; kTitle
  // isolates with characters instead.
  append_shown_text(out, c.source_file, shell::TextPlace::kTitle);
  out +=
      " \u00B7 KAV-pdf</title><link rel=\"stylesheet\" href=\"/static/app.css\"><link rel=\"stylesheet\" "
      "href=\"/static/check.css\"></head><body class=\"check-body\">\n";
  out +=
      "<header class=\"topbar\"><div class=\"topbar-inner\"><div class=\"brand\"><span class=\"brand-mark\">K"
      "</span><h1>What was read from <span class=\"file-name\">";
  append_shown_text(out, c.source_file);
  out += "</span></h1></div><nav class=\"nav\"><a href=\"/\">Dashboard</a><a href=\"";
  append_file_href(out, "/source-file/view", c.source_file);
  out += "\" target=\"_blank\" rel=\"noopener\">View PDF</a>";
  // Links only pages that were read; the sections for lost pages have ids but no entry here.
  for (const CheckedPage& page : c.pages)
    out +=
        "<a href=\"#page-" + std::to_string(page.number) + "\">Page " + std::to_string(page.number) + "</a>";
  out += "</nav></div></header>\n<main class=\"page check-main\">\n";
  summary_html(out, c);
  legend_html(out);
  if (c.pages.empty())
    out += "<section class=\"panel\"><p class=\"empty\">No page of the file could be read.</p></section>";
  // The first page number not yet written. c.pages must be in ascending order, or a page would be
  // reported lost before its turn came.
  int next = 1;  // pages that could not be read are named in their place
  auto lost_pages_before = [&](int number) {
    // With pages 1 and 4 of 5 read, the call for 4 writes 2 and 3 as lost and leaves `next` at 5;
    // the call after the loop, with 6, then writes page 5.
    for (; next < number; ++next)
      out += "<section class=\"panel check-page lost\" id=\"page-" + std::to_string(next) + "\"><h2>Page " +
             std::to_string(next) + " of " + std::to_string(c.reading.page_count) +
             "</h2><p class=\"empty\">This page could not be read.</p></section>\n";
    next = number + 1;
  };
  for (const CheckedPage& page : c.pages) {
    lost_pages_before(page.number);
    out += "<section class=\"panel check-page\" id=\"page-" + std::to_string(page.number) + "\"><h2>Page " +
           std::to_string(page.number) + " of " + std::to_string(c.reading.page_count) + "</h2>";
    out += "<div class=\"page-pair\">";
    overlay_html(out, page, c.source_file);
    out += "<div class=\"page-read\"><h3>Page context</h3>";
    // Like the overlay, this relies on page.reading being set for each page in the list.
    context_html(out, page.reading->extraction);
    if (page.tables.empty()) out += "<p class=\"muted\">No table was found on this page.</p>";
    // Hands on the position in page.tables, the same one the overlay counts by, so that "Table 2"
    // means the same table on both sides.
    for (std::size_t t = 0; t < page.tables.size(); ++t) read_table_html(out, page.tables[t], t);
    out += "</div></div></section>\n";
  }
  // Reports lost pages at the end. It is left out when no page was read, as one message already
  // covers them all, and after a failure, whose reason the summary gives: pages beyond the last
  // one read are then not called unreadable one by one.
  if (!c.pages.empty() && !c.reading.failure) lost_pages_before(c.reading.page_count + 1);
  out += "</main></body></html>\n";
  return out;
}

}  // namespace kav::source_check
