/*
 * Turns the text of a header cell into a column name in two steps. The text is first reduced to
 * lower-case ASCII letters, digits and single underscores, then looked up by binary search in a
 * synonym table. That table is sorted at compile time, so its entries can be written in any order.
 * A text that is no key comes back in its reduced form.
 */
#include "app/ingest/header_names.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/normalise/unicode.hpp"

namespace kav::ingest {

namespace {

using Synonym = std::pair<std::string_view, std::string_view>;

// Normalised header text -> canonical name. Canonical names not listed as keys
// yield themselves because a text that is no key is returned unchanged.
constexpr auto kSynonyms = [] {
  // Keys must already be in reduced form, or no header can match them. Adding an entry means
  // raising the size too: too small a size does not compile.
  std::array<Synonym, 53> t{{
      {"s_no", "s_no"},
      {"sno", "s_no"},
      {"serial_no", "s_no"},
      {"serial_number", "s_no"},
      {"medicine_name", "medicine_name"},
      {"item_name", "medicine_name"},
      {"item_medicine_name", "medicine_name"},
      {"item_name_medicine_name", "medicine_name"},
      {"mediicne_name", "medicine_name"},
      {"medicines_name", "medicine_name"},
      {"medicine", "medicine_name"},
      {"name_of_medicine", "medicine_name"},
      {"manufacturing_date", "manufacturing_date"},
      {"manuf_date", "manufacturing_date"},
      {"manuf_dt", "manufacturing_date"},
      {"mfg_date", "manufacturing_date"},
      {"mfg_dt", "manufacturing_date"},
      {"issue_number", "issue_number"},
      {"issue_no", "issue_number"},
      {"voucher_number", "issue_number"},
      {"year_of_issue", "year"},
      {"fy_year", "year"},
      {"rate", "cost"},
      {"rate_unit", "rate_per_unit"},
      {"unit_rate", "rate_per_unit"},
      {"price_per_unit", "rate_per_unit"},
      {"received_qty", "received_quantity"},
      {"quantity_received", "received_quantity"},
      {"issued_qty", "issue_qty"},
      {"issue_quantity", "issue_qty"},
      {"batch_number", "batch_number"},
      {"batch_no", "batch_number"},
      {"batch", "batch_number"},
      {"supplier_name", "supplier"},
      {"name_of_supplier", "supplier"},
      {"manufacturer_name", "manufacturing_company"},
      {"manufacturer", "manufacturing_company"},
      {"company", "manufacturing_company"},
      {"qty", "quantity"},
      {"quantity_of_medicine", "quantity"},
      {"total_value", "value"},
      {"issue_dt", "issue_date"},
      {"date_of_issue", "issue_date"},
      {"date_of_issue_voucher", "issue_voucher_date"},
      {"voucher_date", "issue_voucher_date"},
      {"total_value_of_issue_voucher", "issue_voucher_total_value"},
      {"total_value_issue_voucher", "issue_voucher_total_value"},
      {"exp_date", "expiry_date"},
      {"quarter_of_the_year", "quarter"},
      {"during_which_quarter", "quarter"},
      {"category", "category"},
      {"fiscal_year", "fiscal_year"},
      {"expiry_date", "expiry_date"},
  }};
  // Pairs compare by key first, which is the order the binary search relies on.
  std::sort(t.begin(), t.end());
  return t;
}();

// Bytes of non-ASCII characters fall outside both ranges, whether char is signed or not.
bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string normalize_header(std::string_view header) {
  const std::string lowered = normalise::to_lower(normalise::trim(header));

  // Runs of other characters (non-ASCII bytes included) become one underscore;
  // none at either end.
  std::string text;
  text.reserve(lowered.size());
  // A gap is only remembered here; its underscore is written when the next name character arrives,
  // so a run at the end leaves nothing.
  bool gap = false;
  for (char c : lowered) {
    if (!is_name_char(c)) {
      gap = true;
      continue;
    }
    // "Mfg. Dt." gives "mfg_dt": the ". " becomes one underscore before the d, and the last dot
    // stays a pending gap.
    if (gap && !text.empty()) text.push_back('_');
    gap = false;
    text.push_back(c);
  }
  if (text.empty()) return text;
  // The prefix goes on before the lookup, so a key that began with a digit would never match.
  if (text[0] >= '0' && text[0] <= '9') text.insert(0, "col_");

  auto it = std::lower_bound(kSynonyms.begin(), kSynonyms.end(), std::string_view(text),
                             [](const Synonym& s, std::string_view key) { return s.first < key; });
  // The search stops at the first key not below the text, which may be a mere neighbour:
  // "batch_no_2" lands on "batch_number". Only an equal key counts.
  if (it != kSynonyms.end() && it->first == text) return std::string(it->second);
  return text;
}

}  // namespace kav::ingest
