#include "app/analysis/budget_routes.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app/analysis/budget.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/normalise/numbers.hpp"
#include "app/shell/params.hpp"
#include "app/storage/schema.hpp"
#include "app/storage/settings.hpp"
#include "base/utf8.hpp"

namespace kav::analysis {

namespace {

constexpr const char* kInvalidAmount = "Invalid budget amount. Please enter a valid positive number.";
// The longest typed text a message repeats; a longer one is cut and ends in an ellipsis.
constexpr std::size_t kShownTypedBytes = 40;

struct SavedValue {
  std::string_view base_key;
  double value;
};

// The eight amount fields in the order they are read, with the names the form shows them by.
std::string_view amount_field(std::size_t index) {
  return index < 4 ? MEDICINE_BUDGET_KEYS[index] : SURGICAL_BUDGET_KEYS[index - 4];
}
std::string amount_label(std::size_t index) {
  return std::string(index < 4 ? "Medicine Q" : "Surgical Q") + static_cast<char>('1' + index % 4);
}

std::string shown_typed(const std::string& typed) {
  if (typed.size() <= kShownTypedBytes) return typed;
  return typed.substr(0, base::utf8_prefix_length(typed, kShownTypedBytes)) + "\xE2\x80\xA6";
}

}  // namespace

std::string budget_page_location(std::string_view fiscal_year) {
  return "/?budget_fy=" + shell::url_encode(fiscal_year) + "#budget";
}

void save_budget_allocation(shell::Exchange& ex) {
  storage::init_dynamic_schema();
  const shell::Params& form = ex.form();

  std::string fiscal_year = normalise::normalize_fiscal_year_text(form.get("budget_fy"));
  if (fiscal_year.empty()) fiscal_year = normalise::current_fiscal_year();

  // All eight amounts are checked before anything is written; every refused one is named.
  std::array<double, 8> amounts{};
  std::string refused;
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    const std::string typed = form.get(amount_field(i));
    const auto amount = parse_non_negative_number(typed);
    if (amount) {
      amounts[i] = *amount;
    } else {
      refused += " " + amount_label(i) + ": \"" + shown_typed(typed) + "\" cannot be read.";
    }
  }
  if (!refused.empty()) {
    ex.flash(kInvalidAmount + refused, "danger", "budget");
    // The page shows the year being edited with every field as it was typed.
    shell::KeptForm kept{BUDGET_ALLOCATION_PATH, {{"budget_fy", fiscal_year}}};
    for (std::size_t i = 0; i < amounts.size(); ++i) {
      kept.fields.emplace_back(std::string(amount_field(i)), form.get(amount_field(i)));
    }
    ex.keep_form(std::move(kept));
    ex.redirect(budget_page_location(fiscal_year));
    return;
  }
  const std::array<double, 4> medicine = {amounts[0], amounts[1], amounts[2], amounts[3]};
  const std::array<double, 4> surgical = {amounts[4], amounts[5], amounts[6], amounts[7]};

  std::vector<SavedValue> values;
  for (std::size_t q = 0; q < 4; ++q) values.push_back({MEDICINE_BUDGET_KEYS[q], medicine[q]});
  for (std::size_t q = 0; q < 4; ++q) values.push_back({SURGICAL_BUDGET_KEYS[q], surgical[q]});
  for (std::size_t q = 0; q < 4; ++q) {
    values.push_back({ALLOCATED_BUDGET_KEYS[q], medicine[q] + surgical[q]});
  }
  const double total = (((medicine[0] + medicine[1]) + medicine[2]) + medicine[3]) +
                       (((surgical[0] + surgical[1]) + surgical[2]) + surgical[3]);
  values.push_back({ALLOCATED_FY_BUDGET_KEY, total});
  values.push_back({ALLOCATED_BUDGET_KEY, total});

  // One transaction: a save that fails leaves every amount as it was.
  std::vector<std::pair<std::string, std::string>> settings;
  for (const auto& [base_key, value] : values) {
    settings.emplace_back(budget_setting_key(base_key, fiscal_year), normalise::number_text(value));
  }
  // The un-suffixed keys follow the year that is current at the time of saving.
  if (fiscal_year == normalise::current_fiscal_year()) {
    for (const auto& [base_key, value] : values)
      settings.emplace_back(base_key, normalise::number_text(value));
  }
  storage::save_settings(settings);

  ex.flash("Budget allocations saved for " + fiscal_year + " (Medicine and Surgical by quarter).", "success",
           "budget");
  ex.redirect(budget_page_location(fiscal_year));
}

}  // namespace kav::analysis
