/*
 * Carries the one-shot messages through a cookie: a list becomes signed JSON text, and decoding
 * verifies the signature before it parses anything. A separate scanner finds a cookie by name in
 * the request header, and its result is what decoding takes as input.
 */
#include "app/shell/messages.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "app/shell/signed_text.hpp"

namespace kav::shell {

std::string encode_session_cookie(const std::vector<Message>& messages, std::string_view key) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : messages) list.push_back({m.text, m.category, m.section});
  // The replace handler matters because dump otherwise throws on malformed UTF-8.
  return sign_text(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), key);
}

std::vector<Message> decode_session_cookie(std::string_view value, std::string_view key) {
  const std::optional<std::string> text = verified_text(value, key);
  if (!text) return {};
  const nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
  if (!list.is_array()) return {};
  std::vector<Message> messages;
  messages.reserve(list.size());
  for (const auto& entry : list) {
    // One entry of the wrong shape drops the whole list, so a caller never gets part of it.
    if (!entry.is_array() || entry.size() < 2 || entry.size() > 3) return {};
    for (const auto& part : entry)
      if (!part.is_string()) return {};
    messages.push_back({entry[0].get<std::string>(), entry[1].get<std::string>(),
                        entry.size() == 3 ? entry[2].get<std::string>() : std::string()});
  }
  return messages;
}

std::string cookie_value(std::string_view cookie_header, std::string_view name) {
  std::size_t start = 0;
  while (start < cookie_header.size()) {
    std::size_t end = cookie_header.find(';', start);
    if (end == std::string_view::npos) end = cookie_header.size();
    std::string_view piece = cookie_header.substr(start, end - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    const std::size_t eq = piece.find('=');
    // The full name before the first equals sign must match, so "kav_session_old=1" is passed over
    // for "kav_session"; later equals signs belong to the value.
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      std::string_view v = piece.substr(eq + 1);
      // The length test keeps a lone quote from counting as both the opening and the closing one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    start = end + 1;
  }
  return {};
}

}  // namespace kav::shell
