#include "app/shell/messages.hpp"

#include <array>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <nlohmann/json.hpp>

#include "base/base64url.hpp"
#include "base/hex.hpp"

namespace kav::shell {

namespace {

std::string hmac_hex(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  static const unsigned char empty_key = 0;
  const unsigned char* key_bytes =
      key.empty() ? &empty_key : reinterpret_cast<const unsigned char*>(key.data());
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
           &length) == nullptr) {
    return {};
  }
  return base::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace

std::string encode_session_cookie(const std::vector<Message>& messages, std::string_view key) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : messages) list.push_back({m.text, m.category, m.section});
  const std::string payload =
      base::base64url_encode(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return payload + "." + hmac_hex(key, payload);
}

std::vector<Message> decode_session_cookie(std::string_view value, std::string_view key) {
  const std::size_t dot = value.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view payload = value.substr(0, dot);
  const std::string_view signature = value.substr(dot + 1);
  const std::string expected = hmac_hex(key, payload);
  if (expected.empty() || signature.size() != expected.size() ||
      CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
    return {};
  }
  const std::optional<std::string> text = base::base64url_decode(payload);
  if (!text) return {};
  const nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
  if (!list.is_array()) return {};
  std::vector<Message> messages;
  messages.reserve(list.size());
  for (const auto& entry : list) {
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
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      std::string_view v = piece.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    start = end + 1;
  }
  return {};
}

}  // namespace kav::shell
