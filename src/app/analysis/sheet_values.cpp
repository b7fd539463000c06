#include "app/analysis/sheet_values.hpp"

#include <chrono>

#include "app/analysis/amount_limit.hpp"
#include "app/normalise/dates.hpp"

namespace kav::analysis {

namespace {

constexpr std::size_t kMaxRemembered = 4096;
// The serial of 1970-01-01; serials below 61 (up to 1900-02-28) are off by the phantom
// 1900-02-29 of the date system.
constexpr double kUnixEpochSerial = 25569;
constexpr double kFirstTrueSerial = 61;  // 1900-03-01

// Serial of a text known to be a valid YYYY-MM-DD date.
std::optional<double> iso_serial(std::string_view iso) {
  const auto digits = [&](std::size_t at, std::size_t n) {
    unsigned value = 0;
    for (std::size_t k = at; k < at + n; ++k) value = value * 10 + static_cast<unsigned>(iso[k] - '0');
    return value;
  };
  const std::chrono::year_month_day day{std::chrono::year{static_cast<int>(digits(0, 4))},
                                        std::chrono::month{digits(5, 2)}, std::chrono::day{digits(8, 2)}};
  const double serial =
      static_cast<double>(std::chrono::sys_days{day}.time_since_epoch().count()) + kUnixEpochSerial;
  if (serial < kFirstTrueSerial) return std::nullopt;
  return serial;
}

}  // namespace

std::optional<double> AmountReader::operator()(std::string_view stored) {
  stripped_.clear();
  for (char c : stored) {
    if (c != ',' && c != ' ') stripped_ += c;
  }
  if (stripped_.empty()) return std::nullopt;
  std::optional<double> value = NumericTextReader::plain_decimal(stripped_);
  if (!value) {
    // Another form that SQLite reads ("1e3", "+5", "500/-"): what the page counts for it,
    // unless that is the 0 of a text without a number.
    const double read = number_(stored);
    if (read == 0) return std::nullopt;
    value = read;
  }
  // Beyond the page's largest amount the page counts 0; the text stays as it is.
  if (countable(*value) != *value) return std::nullopt;
  return value;
}

std::optional<double> DateReader::operator()(std::string_view stored) {
  if (normalise::is_iso_date(stored)) return iso_serial(stored);
  const std::string key(stored);
  if (auto it = others_.find(key); it != others_.end()) return it->second;
  const std::string iso = normalise::parse_date_text(stored);
  const std::optional<double> serial = normalise::is_iso_date(iso) ? iso_serial(iso) : std::nullopt;
  if (others_.size() < kMaxRemembered) others_.emplace(key, serial);
  return serial;
}

}  // namespace kav::analysis
