#pragma once
// One-shot messages and the signed session cookie that carries them between requests.
#include <string>
#include <string_view>
#include <vector>

namespace kav::shell {

// category is one of "success", "info", "warning", "danger". `section` is the id of the page
// section whose form the message answers ("" for the page as a whole); the page shows the
// message there.
struct Message {
  std::string text;
  std::string category;
  std::string section = {};
  bool operator==(const Message&) const = default;
};

inline constexpr const char* SESSION_COOKIE = "kav_session";

// Cookie value: base64url(JSON list of [text, category, section]) "." hex(HMAC-SHA256(key,
// payload)). Entries of two (a cookie of an earlier version) have no section.
std::string encode_session_cookie(const std::vector<Message>& messages, std::string_view key);
// The messages of a cookie value; an empty list when the value is malformed or its
// signature does not verify with `key` (compared in constant time).
std::vector<Message> decode_session_cookie(std::string_view value, std::string_view key);

// The value of cookie `name` in a Cookie request header, or "".
std::string cookie_value(std::string_view cookie_header, std::string_view name);

}  // namespace kav::shell
