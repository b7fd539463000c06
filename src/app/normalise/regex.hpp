#pragma once
// A compiled PCRE2 regular expression in UTF + UCP mode (Unicode \s, \d, \b).
// Compile once (e.g. as a function-local static); search() is thread-safe.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav::normalise {

struct RegexMatch {
  std::size_t start = 0;  // byte offset of the whole match
  std::size_t end = 0;
  // Captured groups 1..n as text; an unset group is std::nullopt.
  std::vector<std::optional<std::string>> groups;
};

class Regex {
 public:
  // Throws std::invalid_argument on a bad pattern.
  explicit Regex(std::string_view pattern, bool caseless = false);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // The leftmost match at or after byte offset `from`, or nothing.
  // Invalid UTF-8 in `subject` gives no match (never a crash).
  std::optional<RegexMatch> search(std::string_view subject, std::size_t from = 0) const;
  // True when the whole subject matches.
  bool full_match(std::string_view subject) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kav::normalise
