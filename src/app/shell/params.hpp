#pragma once
// Request parameters exactly as sent: every (name, value) pair in arrival order,
// repeated names and repeated identical pairs all kept (the HTTP library's maps lose both).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kav::shell {

class Params {
 public:
  using Pair = std::pair<std::string, std::string>;

  Params() = default;
  // Parses "a=1&b=2&a=3" (query string or URL-encoded body): '+' is a blank, %XX decoded,
  // a pair without '=' has an empty value, empty pieces are skipped.
  static Params parse_urlencoded(std::string_view text);

  void add(std::string name, std::string value);
  void append(const Params& other);

  const std::vector<Pair>& pairs() const { return pairs_; }
  bool has(std::string_view name) const;
  // First value of `name`, or nothing.
  std::optional<std::string> first(std::string_view name) const;
  // First value of `name`, or `fallback` when absent.
  std::string get(std::string_view name, std::string_view fallback = "") const;
  // Every value of `name`, in arrival order.
  std::vector<std::string> all(std::string_view name) const;
  // Each name once, in order of first occurrence, with its first value.
  std::vector<Pair> first_values() const;

 private:
  std::vector<Pair> pairs_;
};

// Percent-decoding of one URL-encoded component ('+' counts as a blank when plus_is_space).
std::string url_decode(std::string_view text, bool plus_is_space = true);
// Percent-encoding for building query strings (unreserved characters kept).
std::string url_encode(std::string_view text);

}  // namespace kav::shell
