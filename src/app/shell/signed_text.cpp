/*
 * Makes and checks signed values. Both directions run the encoded payload through hmac_hex, so
 * they agree only under the same key, and verified_text decodes a payload only after its signature
 * has matched.
 */
#include "app/shell/signed_text.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64url.hpp"
#include "base/hex.hpp"

namespace kav::shell {

namespace {

std::string hmac_hex(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // An empty string_view may hold a null pointer, so an empty key is passed as a real address with
  // length 0.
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

std::string sign_text(std::string_view text, std::string_view key) {
  const std::string payload = base::base64url_encode(text);
  return payload + "." + hmac_hex(key, payload);
}

std::optional<std::string> verified_text(std::string_view value, std::string_view key) {
  // Neither base64url nor hex contains a dot, so the last one is the separator.
  const std::size_t dot = value.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view payload = value.substr(0, dot);
  const std::string_view signature = value.substr(dot + 1);
  const std::string expected = hmac_hex(key, payload);
  // An empty result means that HMAC failed. The sizes must be equal first, because CRYPTO_memcmp
  // reads expected.size() bytes from both sides.
  if (expected.empty() || signature.size() != expected.size() ||
      CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  return base::base64url_decode(payload);
}

}  // namespace kav::shell
