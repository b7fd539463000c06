#include "app/dashboard/html_pieces.hpp"

#include <string_view>

#include "app/dashboard/display_numbers.hpp"
#include "app/normalise/money.hpp"
#include "app/normalise/timestamps.hpp"
#include "app/normalise/unicode.hpp"
#include "app/shell/params.hpp"
#include "app/shell/templates.hpp"

namespace kav::dashboard {

namespace {

bool is_money_column(std::string_view column) { return column == "cost" || column == "rate_per_unit"; }

bool is_html_special_char(char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; }

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

// A cell of its own: no end tag (the next cell or row closes it), ASCII text left bare.
void append_cell(std::string& out, std::string_view text) {
  out += "<td>";
  shell::append_shown_text(out, text, shell::TextPlace::kCell);
}

// A figure the system computed: no stored text, so nothing to mark or isolate.
void append_figure_cell(std::string& out, const std::string& figure) {
  out += "<td>";
  shell::append_html_escaped(out, figure);
}

// The rupee text of a stored money value. An amount the system wrote (sign, rupee sign,
// digits, commas, full stop: no letter that could turn it) needs no isolation; text that is
// no number stays as it was stored and is shown as such.
void append_money_cell(std::string& out, std::string_view text) {
  out += "<td data-money>";
  const std::string rupees = normalise::format_inr_text(text);
  if (rupees != text) {
    out += rupees;
  } else {
    shell::append_shown_text(out, text, shell::TextPlace::kCell);
  }
}

// The rupee text of an amount the system computed.
void append_amount(std::string& out, double amount) {
  shell::append_html_escaped(out, normalise::format_inr_text(money_text(amount)));
}

// The per-file totals of a stored name: they are kept under the trimmed name.
const analysis::IssueTotals* totals_of(const std::map<std::string, analysis::IssueTotals>& totals,
                                       const std::string& source_file) {
  const auto found = totals.find(normalise::trim(source_file));
  return found == totals.end() ? nullptr : &found->second;
}

void append_totals(std::string& out, const std::string& source_file, const analysis::IssueTotals& t,
                   std::size_t column_count) {
  out += "<tr class=\"file-total\"><td colspan=\"";
  out += std::to_string(column_count);
  out += "\"><span class=\"file-name\">";
  shell::append_shown_text(out, source_file);
  out += "</span> <span>Subtotal <b data-money>";
  append_amount(out, t.subtotal);
  out += "</b></span> <span>Tax 7 % <b data-money>";
  append_amount(out, t.tax);
  out += "</b></span> <span>Total <b data-money>";
  append_amount(out, t.total_with_tax);
  out += "</b></span>\n";
}

}  // namespace

std::string row_groups_html(const analysis::RowListing& listing,
                            const std::map<std::string, analysis::IssueTotals>& totals) {
  const std::vector<std::string> items = listing.item_columns();
  std::vector<bool> money;
  for (const auto& column : items) money.push_back(is_money_column(column));
  const std::size_t column_count = listing.selected_columns.size() + 1;  // with the item total

  std::string out;
  out.reserve(listing.rows.size() * 16 * (items.size() + 2));
  const std::string* group_file = nullptr;
  auto close_group = [&] {
    if (const auto* t = totals_of(totals, *group_file)) append_totals(out, *group_file, *t, column_count);
    out += "</tbody>\n";
  };
  // Rows and cells without their optional end tags: the next row or cell closes them.
  for (const auto& row : listing.rows) {
    if (!group_file || *group_file != row.source_file) {
      if (group_file) close_group();
      out += "<tbody class=\"file-group\">\n";
      group_file = &row.source_file;
    }
    out += "<tr>";
    append_cell(out, row.source_file);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string_view text =
          i < row.values.size() && row.values[i] ? std::string_view(*row.values[i]) : "";
      if (money[i] && !is_blank(text)) {
        append_money_cell(out, text);
      } else {
        append_cell(out, text);
      }
    }
    append_figure_cell(out, figure_text(row.total_quantity));
    out += '\n';
  }
  if (group_file) close_group();
  return out;
}

std::string source_file_rows_html(const std::vector<analysis::SourceFileEntry>& files,
                                  const std::map<std::string, analysis::IssueTotals>& totals) {
  std::string out;
  out.reserve(files.size() * 900);
  auto number_cell = [&out](long long distinct, long long fresh) {
    out += "<td class=\"num\">";
    out += std::to_string(distinct);
    out += " <span class=\"muted\">(";
    out += std::to_string(fresh);
    out += ")</span></td>";
  };
  for (const auto& e : files) {
    out += "<tr><td class=\"file-name\">";
    shell::append_shown_text(out, e.source_file);
    out += "</td><td class=\"num\">";
    out += std::to_string(e.row_count);
    out += "</td><td>";
    shell::append_shown_text(out, normalise::local_display_time(e.last_ingested_at));
    out += "</td>";
    number_cell(e.drug_distinct_count, e.new_drug_count);
    number_cell(e.surgical_distinct_count, e.new_surgical_count);
    out += "<td class=\"num\" data-money>";
    if (const auto* t = totals_of(totals, e.source_file)) append_amount(out, t->total_with_tax);
    out += "</td><td class=\"row-actions\">";
    if (e.view_available) {
      out += "<a href=\"/source-file/view?source_file=";
      shell::append_html_escaped(out, shell::url_encode(e.source_file));
      out += "\" target=\"_blank\" rel=\"noopener\" class=\"button small\">View PDF</a>";
      out += "<a href=\"/source-file/check?source_file=";
      shell::append_html_escaped(out, shell::url_encode(e.source_file));
      out += "\" class=\"button small\">Check what was read</a>";
    } else {
      out += "<span class=\"muted small\">PDF not found</span>";
    }
    out += "<form method=\"post\" action=\"/data/delete-source\" class=\"inline\" data-confirm=\"";
    out += e.in_fixed_folder
               ? "Delete every row of this file? It is still in the fixed folder, so the next page "
                 "load reads it again."
               : "Delete every row of this file?";
    out += "\"><input type=\"hidden\" name=\"source_file\" value=\"";
    shell::append_html_escaped(out, e.source_file);
    out += "\"><button type=\"submit\" class=\"small danger\">Delete data</button></form></td></tr>\n";
  }
  return out;
}

namespace {

// A choice that an <option> without a value attribute sends unchanged and shows alike
// without dir="auto": printable ASCII with no markup character, no blank at either end and
// no run of blanks (the option's own text, white space collapsed, is then its value).
bool is_bare_choice(std::string_view choice) {
  if (choice.empty() || choice.front() == ' ' || choice.back() == ' ') return false;
  for (std::size_t i = 0; i < choice.size(); ++i) {
    const char c = choice[i];
    if (c < 0x20 || c > 0x7E || is_html_special_char(c)) return false;
    if (c == ' ' && choice[i + 1] == ' ') return false;
  }
  return true;
}

}  // namespace

std::string options_html(const std::vector<std::string>& choices, const std::string& selected) {
  std::string out;
  out.reserve(choices.size() * 24);
  bool marked = false;
  for (std::size_t k = 0; k < choices.size(); ++k) {
    const std::string& choice = choices[k];
    const bool bare = is_bare_choice(choice);
    out += "<option";
    if (!bare) {
      out += " value=\"";
      shell::append_html_escaped(out, choice);
      out += "\" dir=\"auto\"";
    }
    if (!marked && !selected.empty() && choice == selected) {
      out += " selected";
      marked = true;
    }
    out += '>';
    if (bare) {
      out += choice;
    } else {
      shell::append_shown_text(out, choice, shell::TextPlace::kOption);
    }
    // The next option closes this one; the last is closed for the markup that follows.
    if (k + 1 == choices.size()) out += "</option>";
  }
  return out;
}

}  // namespace kav::dashboard
