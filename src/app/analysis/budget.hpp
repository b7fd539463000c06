#pragma once
// Budget allocations: the settings keys per fiscal year (with the legacy un-suffixed keys as
// a fallback), the fiscal years offered for the budget, and the reading of amount fields.
// Stateless; every read opens its own connection, so calls may run on any thread.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kav::analysis {

// Base keys of the eight amounts that the ledger reads, by quarter.
inline constexpr std::array<std::string_view, 4> MEDICINE_BUDGET_KEYS = {
    "manual_budget_medicine_q1", "manual_budget_medicine_q2", "manual_budget_medicine_q3",
    "manual_budget_medicine_q4"};
inline constexpr std::array<std::string_view, 4> SURGICAL_BUDGET_KEYS = {
    "manual_budget_surgical_q1", "manual_budget_surgical_q2", "manual_budget_surgical_q3",
    "manual_budget_surgical_q4"};
// Derived amounts written with every save, never read back by the system.
inline constexpr std::array<std::string_view, 4> ALLOCATED_BUDGET_KEYS = {
    "manual_budget_allocated_q1", "manual_budget_allocated_q2", "manual_budget_allocated_q3",
    "manual_budget_allocated_q4"};
inline constexpr std::string_view ALLOCATED_FY_BUDGET_KEY = "manual_budget_allocated_fy";
inline constexpr std::string_view ALLOCATED_BUDGET_KEY = "manual_budget_allocated";

// FY slug of a fiscal-year text: FY 2024-25 gives FY_2024_25; "" for an empty text.
std::string fiscal_year_slug(std::string_view fiscal_year);
// base "__" slug, or the base key itself when the slug is empty.
std::string budget_setting_key(std::string_view base_key, std::string_view fiscal_year);

// The stored text of one amount for a fiscal year: the per-year key when it holds a
// non-blank value, else the legacy key when the year is the latest ingested one, else
// `default_value`. The text is returned as stored (not trimmed, not parsed).
std::string get_budget_setting_for_fy(std::string_view base_key, std::string_view fiscal_year,
                                      std::string_view default_value = "0");
// The same with the source of the latest ingested fiscal year given; it is called only when
// the legacy fallback is considered (callers can memoise it to save table scans).
std::string get_budget_setting_for_fy(std::string_view base_key, std::string_view fiscal_year,
                                      std::string_view default_value,
                                      const std::function<std::string()>& latest_ingested_fy);

// Gathers the distinct fiscal-year texts of many rows, for their normal forms.
class FiscalYearCollector {
 public:
  // One row's fiscal_year as stored (null as empty); blanks around it do not count.
  void add(std::string_view stored);
  void merge(const FiscalYearCollector& other);
  // The distinct normal forms, unreadable texts dropped, in no particular order.
  std::vector<std::string> normalised() const;

 private:
  std::string last_;
  std::unordered_set<std::string> seen_;
};

// Distinct fiscal years of the stored rows in normal form, unreadable ones dropped
// (unordered). One streaming query over pdf_records.
std::vector<std::string> stored_fiscal_years();
// The newest of `fiscal_years` by start year, or "".
std::string latest_fiscal_year_of(const std::vector<std::string>& fiscal_years);
// The newest fiscal year among the stored rows, or "".
std::string latest_ingested_fiscal_year();
// `fiscal_years` plus `current_fy`, duplicates merged, newest first.
std::vector<std::string> fiscal_year_options_of(std::vector<std::string> fiscal_years,
                                                const std::string& current_fy);
// The fiscal years offered for the budget, newest first; always holds the current one.
std::vector<std::string> get_budget_fiscal_year_options();

// A typed amount without the rupee marks written around it: trimmed, then one leading
// currency sign (₹, or Rs. / Rs / INR in any letter case) and one trailing "/-" removed, each
// with the white space beside it. `marked` tells whether a mark was removed.
struct UnmarkedAmount {
  std::string number;
  bool marked = false;
};
UnmarkedAmount strip_currency_marks(std::string_view text);

// An amount field: its rupee marks removed (strip_currency_marks), trimmed and its commas
// removed; nothing left gives 0, unless a mark stood there (a sign with no amount is
// refused). Otherwise the text, white space around it ignored, must be a decimal number
// (sign, digits of any script with at most one point, exponent, single underscores between
// digits) from zero up to LARGEST_AMOUNT. Nothing for any other text (blanks left between
// commas included).
std::optional<double> parse_non_negative_number(std::string_view text);
// A stored amount text as a number: the same decimal form (sign allowed, exponent form as
// written by the save); a text that is no number, or one beyond LARGEST_AMOUNT (stored by
// an older version), reads as 0.
double read_budget_amount(std::string_view stored);

}  // namespace kav::analysis
