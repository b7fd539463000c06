#include "app/ingest/page_context.hpp"

#include <string>

#include "app/normalise/dates.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/normalise/regex.hpp"
#include "app/normalise/unicode.hpp"

namespace kav::ingest {

namespace {

using normalise::Regex;

// The first captured group of the leftmost match, or nothing.
std::optional<std::string> first_capture(const Regex& re, std::string_view text) {
  auto m = re.search(text);
  if (!m || m->groups.empty() || !m->groups[0]) return std::nullopt;
  return m->groups[0];
}

std::string joined(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += cells[i];
  }
  return out;
}

// The budget head named in a row that mentions it, or in the row after it.
std::string category_from_tables(const std::vector<CleanTable>& tables) {
  static const Regex word(R"(\b(surgical|drug)\b)", true);
  for (const CleanTable& table : tables) {
    for (std::size_t r = 0; r < table.size(); ++r) {
      std::string sample = joined(table[r]);
      if (normalise::to_lower(sample).find("budget head") == std::string::npos) continue;
      if (r + 1 < table.size()) {
        sample.push_back(' ');
        sample += joined(table[r + 1]);
      }
      // Cells come from outside: read bad bytes as U+FFFD rather than miss the row.
      if (auto w = first_capture(word, normalise::to_utf8(normalise::to_u32(sample))))
        return normalise::normalize_category(*w);
    }
  }
  return {};
}

}  // namespace

PageContext extract_page_context_from_text(std::string_view page_text,
                                           const std::vector<CleanTable>& cleaned_tables) {
  static const Regex issue_number_re(R"(issue\s*(?:no\.?|number)\s*[:\-]?\s*([A-Za-z0-9\/_\-]+))", true);
  static const Regex issue_date_re(
      R"(issue\s*date\s*[:\-]?\s*([0-9]{1,2}[\/\-.][A-Za-z]{3,9}[\/\-.][0-9]{2,4}|[0-9]{1,2}[\/\-.][0-9]{1,2}[\/\-.][0-9]{2,4}|[0-9]{4}[\/\-.][0-9]{1,2}[\/\-.][0-9]{1,2}))",
      true);
  static const Regex quarter_re(R"(quarter\s*[:\-]?\s*(q?[1-4]|first|second|third|fourth|1st|2nd|3rd|4th))",
                                true);
  static const Regex budget_head_re(R"(budget\s*head.{0,80}?(surgical|drug))", true);

  // One line of text with single blanks; bad bytes already read as U+FFFD.
  const std::string compact = normalise::collapse_space(page_text);
  PageContext ctx;

  if (auto v = first_capture(issue_number_re, compact)) ctx.issue_number = normalise::trim(*v);
  if (auto v = first_capture(issue_date_re, compact)) ctx.issue_date = normalise::parse_date_text(*v);
  if (auto v = first_capture(quarter_re, compact))
    ctx.quarter = normalise::normalize_quarter(*v, ctx.issue_date);
  if (auto v = first_capture(budget_head_re, compact)) ctx.category = normalise::normalize_category(*v);

  if (ctx.category.empty()) ctx.category = category_from_tables(cleaned_tables);
  if (ctx.quarter.empty() && !ctx.issue_date.empty()) ctx.quarter = normalise::quarter_for(ctx.issue_date);
  return ctx;
}

}  // namespace kav::ingest
