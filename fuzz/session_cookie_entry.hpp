/*
 * Runs one of four checks on the session cookie code, chosen by the first input byte; the second
 * byte says which character to tamper with and the rest is the text under test. An empty message
 * list is read as a refused cookie, so a value goes on to check_accepted when decoding gives
 * messages. There it is encoded again, tried with another key and tampered with. Signatures for
 * arbitrary payloads are computed here with OpenSSL directly, which gets the input past the
 * signature test and into the payload reader.
 */
#pragma once
// Fuzz entry for the signed session cookie: the verifier on any value, on values whose
// signature is right (so the payload reader is reached), encode/decode round trips,
// tampering, and the Cookie header reader.
#include <array>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <nlohmann/json.hpp>

#include "app/shell/messages.hpp"
#include "base/hex.hpp"
#include "check.hpp"

namespace kav::fuzz {

namespace session_cookie_detail {

inline constexpr std::string_view KEY = "fuzz-session-key";
// Differs from KEY in its last character alone, so a verifier that ignored the end of the key
// would be caught.
inline constexpr std::string_view OTHER_KEY = "fuzz-session-kez";

inline std::string sign(std::string_view payload, std::string_view key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // HMAC reports the digest size in `length`, 32 bytes for SHA-256, and just that part of the
  // larger buffer is written as hex, giving 64 characters.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest.data(), &length);
  return base::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

// Relies on dump() throwing type_error for text that is not valid UTF-8, which is its default
// handling.
inline bool valid_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// A value the server accepted must survive being written again, and must stop verifying
// when one of its characters changes.
inline void check_accepted(const std::string& value, const std::vector<shell::Message>& messages,
                           std::size_t at) {
  const std::string again = shell::encode_session_cookie(messages, KEY);
  check(shell::decode_session_cookie(again, KEY) == messages, "re-encoded cookie reads differently");
  check(shell::decode_session_cookie(value, OTHER_KEY).empty(), "cookie verifies with another key");
  // The modulo below needs a length above zero.
  if (value.empty()) return;
  std::string tampered = value;
  // `at` wraps round the value: 200 in a cookie of 90 characters picks index 20. The replacement
  // always differs from what was there, as an 'A' becomes 'B' and anything else becomes 'A'.
  char& c = tampered[at % tampered.size()];
  c = c == 'A' ? 'B' : 'A';
  check(shell::decode_session_cookie(tampered, KEY).empty(), "tampered cookie still verifies");
}

}  // namespace session_cookie_detail

inline void session_cookie_one_input(const std::uint8_t* data, std::size_t size) {
  using namespace session_cookie_detail;
  ByteReader in(data, size);
  const int mode = in.byte() % 4;
  const std::size_t at = in.byte();
  const std::string rest = in.rest();

  if (mode == 0) {  // any value
    const auto messages = shell::decode_session_cookie(rest, KEY);
    if (!messages.empty()) check_accepted(rest, messages, at);
  } else if (mode == 1) {  // any payload with a right signature
    const std::string value = rest + "." + sign(rest, KEY);
    const auto messages = shell::decode_session_cookie(value, KEY);
    if (!messages.empty()) check_accepted(value, messages, at);
  } else if (mode == 2) {  // any messages: text, category and section separated by NUL bytes
    std::vector<shell::Message> messages;
    std::size_t start = 0;
    std::vector<std::string> pieces;
    // Goes one step past the end to store the last piece, so "a", "b" and "c" with two NUL bytes
    // between them make three pieces and one message.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size() || rest[i] == '\0') {
        pieces.push_back(rest.substr(start, i - start));
        start = i + 1;
      }
    }
    // Takes whole groups of three; one or two pieces left over are dropped, and an input with
    // fewer than two NUL bytes gives no messages.
    for (std::size_t i = 0; i + 2 < pieces.size(); i += 3)
      messages.push_back({pieces[i], pieces[i + 1], pieces[i + 2]});
    const std::string value = shell::encode_session_cookie(messages, KEY);
    for (const char c : value) {
      const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
      check(safe, "cookie value holds a character unsafe in a Set-Cookie header");
    }
    const auto decoded = shell::decode_session_cookie(value, KEY);
    // The count must hold for any bytes, while equal contents are asked for below only when every
    // field is valid UTF-8.
    check(decoded.size() == messages.size(), "encoded messages do not read back");
    bool all_utf8 = true;
    for (const auto& m : messages)
      all_utf8 = all_utf8 && valid_utf8(m.text) && valid_utf8(m.category) && valid_utf8(m.section);
    if (all_utf8) check(decoded == messages, "encoded messages read back changed");
    if (!messages.empty()) check_accepted(value, decoded, at);
  } else {  // the Cookie header reader
    const std::string found = shell::cookie_value(rest, shell::SESSION_COOKIE);
    check(found.find(';') == std::string::npos, "cookie value runs over a ';'");
    (void)shell::decode_session_cookie(found, KEY);
    // Removes what has a meaning of its own in a Cookie header, so the reader has to return the
    // text exactly. Blanks are trimmed after the quotes are dropped, because a removed quote can
    // expose one: a quote, a space and "a" end up as "a".
    std::string plain;
    for (const char c : rest) {
      if (c != ';' && c != '"') plain.push_back(c);
    }
    while (!plain.empty() && (plain.front() == ' ' || plain.front() == '\t')) plain.erase(plain.begin());
    while (!plain.empty() && (plain.back() == ' ' || plain.back() == '\t')) plain.pop_back();
    // Placed between two other cookies, so the reader must skip one before it and stop at the ';'
    // after it.
    const std::string header =
        "theme=dark; " + std::string(shell::SESSION_COOKIE) + "=" + plain + "; other=1";
    check(shell::cookie_value(header, shell::SESSION_COOKIE) == plain, "cookie value not found among others");
  }
}

}  // namespace kav::fuzz
