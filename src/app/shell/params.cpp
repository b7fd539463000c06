/*
 * Turns URL-encoded text into an ordered list of name and value pairs and answers lookups by
 * scanning that list from the front. Parsing cuts the raw text at its separators first and decodes
 * each part afterwards, so an encoded separator stays data. Names are compared in decoded form,
 * byte for byte, so letter case matters.
 */
#include "app/shell/params.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/hex.hpp"

namespace kav::shell {

std::string url_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: for "%41" at i = 0, 2 < 3 holds, while "%4" fails 2 <
    // 2.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = base::hex_digit_value(text[i + 1]);
      const int lo = base::hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The loop's own ++i passes the third character. After a bad escape only the '%' is
        // consumed, so "%%41" gives "%A".
        i += 2;
        continue;
      }
    }
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);  // a '%' without two hex digits stays as it is
    }
  }
  return out;
}

std::string url_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Bytes above 0x7F are negative where char is signed; the cast gives them their value from 128
    // to 255.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      base::append_hex(out, c, base::HexCase::upper);
    }
  }
  return out;
}

Params Params::parse_urlencoded(std::string_view text) {
  Params params;
  std::size_t start = 0;
  // With <=, a start equal to the size still gives a valid empty piece, which is skipped; the next
  // start lies past the end and stops the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      // Only the first '=' separates, so "d=x=y" gives the name "d" and the value "x=y".
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        params.add(url_decode(piece), std::string());
      } else {
        params.add(url_decode(piece.substr(0, eq)), url_decode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return params;
}

void Params::add(std::string name, std::string value) {
  pairs_.emplace_back(std::move(name), std::move(value));
}

void Params::append(const Params& other) {
  pairs_.insert(pairs_.end(), other.pairs_.begin(), other.pairs_.end());
}

bool Params::has(std::string_view name) const {
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) { return p.first == name; });
}

std::optional<std::string> Params::first(std::string_view name) const {
  for (const auto& [key, value] : pairs_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string Params::get(std::string_view name, std::string_view fallback) const {
  if (auto value = first(name)) return *std::move(value);
  return std::string(fallback);
}

std::vector<std::string> Params::all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : pairs_) {
    if (key == name) values.push_back(value);
  }
  return values;
}

std::vector<Params::Pair> Params::first_values() const {
  std::vector<Pair> out;
  // The views point into pairs_, which stays unchanged here; views into `out` could dangle when it
  // grows.
  std::unordered_set<std::string_view> seen;
  for (const auto& pair : pairs_) {
    if (seen.insert(pair.first).second) out.push_back(pair);
  }
  return out;
}

}  // namespace kav::shell
