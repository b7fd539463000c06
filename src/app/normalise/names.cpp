/*
 * Builds a key under which differently typed spellings of an item name compare equal. Characters
 * are unified first, then white space and case, and last the blanks beside punctuation go; that
 * final pass relies on the earlier collapsing.
 */
#include "app/normalise/names.hpp"

#include "app/normalise/unicode.hpp"

namespace kav::normalise {

namespace {

bool is_tight_mark(char32_t c) {
  return c == U'-' || c == U',' || c == U'[' || c == U']' || c == U'(' || c == U')';
}

}  // namespace

std::string normalized_medicine_filter_key(std::string_view name) {
  std::u32string s = to_u32(nfkc(name));
  std::u32string cleaned;
  cleaned.reserve(s.size());
  for (char32_t c : s) {
    // Removed before collapsing, so an invisible character cannot keep two blanks apart.
    if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF) continue;
    if (c == 0x2013 || c == 0x2014) c = U'-';
    cleaned.push_back(c);
  }
  std::u32string folded = to_u32(case_fold(collapse_space(to_utf8(cleaned))));

  // After collapsing, the only white space left is single blanks between words.
  std::u32string out;
  out.reserve(folded.size());
  for (std::size_t i = 0; i < folded.size(); ++i) {
    char32_t c = folded[i];
    if (is_space(c)) {
      // Looks at what was already written, while the next test looks ahead in the input; "500mg (
      // tab )" thus becomes "500mg(tab)".
      bool after_mark = !out.empty() && is_tight_mark(out.back());
      bool before_mark = i + 1 < folded.size() && is_tight_mark(folded[i + 1]);
      if (after_mark || before_mark) continue;
    }
    out.push_back(c);
  }
  return to_utf8(out);
}

}  // namespace kav::normalise
