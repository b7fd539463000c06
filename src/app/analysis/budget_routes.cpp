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

namespace kav::analysis {

namespace {

constexpr const char* kInvalidAmount = "Invalid budget amount. Please enter a valid positive number.";

struct SavedValue {
  std::string_view base_key;
  double value;
};

}  // namespace

void save_budget_allocation(shell::Exchange& ex) {
  storage::init_dynamic_schema();
  const shell::Params& form = ex.form();

  std::string fiscal_year = normalise::normalize_fiscal_year_text(form.get("budget_fy"));
  if (fiscal_year.empty()) fiscal_year = normalise::current_fiscal_year();

  // All eight amounts are checked before anything is written.
  std::array<double, 4> medicine{};
  std::array<double, 4> surgical{};
  for (std::size_t q = 0; q < 8; ++q) {
    const std::string_view field = q < 4 ? MEDICINE_BUDGET_KEYS[q] : SURGICAL_BUDGET_KEYS[q - 4];
    const auto amount = parse_non_negative_number(form.get(field));
    if (!amount) {
      ex.flash(kInvalidAmount, "danger", "budget");
      ex.redirect("/#budget");
      return;
    }
    (q < 4 ? medicine[q] : surgical[q - 4]) = *amount;
  }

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
  ex.redirect("/?budget_fy=" + shell::url_encode(fiscal_year) + "#budget");
}

}  // namespace kav::analysis
