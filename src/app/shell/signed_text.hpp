#pragma once
// A text carried in a cookie and signed with the session-signing key, so that the browser
// can hand it back but not make or change one.
#include <optional>
#include <string>
#include <string_view>

namespace kav::shell {

// base64url(text) "." hex(HMAC-SHA256(key, base64url(text))): only cookie-safe characters.
std::string sign_text(std::string_view text, std::string_view key);
// The text of a value made by sign_text with `key`; nothing when the value is malformed or
// its signature does not verify (compared in constant time).
std::optional<std::string> verified_text(std::string_view value, std::string_view key);

}  // namespace kav::shell
