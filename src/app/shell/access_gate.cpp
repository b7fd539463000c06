/*
 * Decides whether a header value carries the access token, and builds the cookie and the redirect
 * address used when a browser arrives by token link. The gate keeps only the SHA-256 digest of the
 * token; the cookie and bearer checks cut a candidate out of their header and leave the decision
 * to matches(). The digest is set once in the constructor and only read afterwards, which lets
 * several threads share one gate.
 */
#include "app/shell/access_gate.hpp"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "app/shell/access_token.hpp"
#include "app/shell/params.hpp"
#include "base/ascii.hpp"

namespace kav::shell {

namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text) {
  Digest out{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != out.size())
    throw std::runtime_error("SHA-256 is not available");
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

AccessGate::AccessGate(std::string_view token) {
  if (!is_well_formed_token(token)) throw std::invalid_argument("the access token is not well-formed");
  digest_ = sha256(token);
}

bool AccessGate::matches(std::string_view candidate) const {
  const Digest d = sha256(candidate);
  // Looks at all 32 bytes wherever the first difference lies, so the time taken does not tell how
  // close a candidate came.
  return CRYPTO_memcmp(d.data(), digest_.data(), d.size()) == 0;
}

bool AccessGate::cookie_admits(std::string_view header) const {
  bool admitted = false;
  while (!header.empty()) {
    // Without a further ';' end is npos: the piece is then the whole rest, and header becomes
    // empty, which ends the loop.
    const std::size_t end = header.find(';');
    const std::string_view piece = trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || trim(piece.substr(0, eq)) != ACCESS_COOKIE) continue;
    std::string_view value = trim(piece.substr(eq + 1));
    // The size check keeps a single quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // Every access cookie is compared: another program on this host may have set one too.
    if (matches(value)) admitted = true;
  }
  return admitted;
}

bool AccessGate::bearer_admits(std::string_view authorization) const {
  authorization = trim(authorization);
  // A bare "Bearer " is trimmed to "Bearer", has no space left and is refused here.
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos ||
      !base::equals_ignoring_ascii_case(authorization.substr(0, space), "Bearer"))
    return false;
  return matches(trim(authorization.substr(space + 1)));
}

std::string access_cookie(std::string_view token) {
  // Ten years: the token stays the same across starts, and so may the cookie.
  return std::string(ACCESS_COOKIE) + "=" + std::string(token) +
         "; Path=/; Max-Age=315360000; HttpOnly; SameSite=Strict";
}

std::string without_token(std::string_view target) {
  const std::size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  // Browsers read "//host" and "/\host" as another host, so such a path must not reach the
  // Location header.
  if (path.empty() || path.front() != '/' || path.substr(0, 2) == "//" ||
      path.find('\\') != std::string_view::npos)
    return "/";
  std::string query;
  std::string_view rest = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // The name is decoded only for this comparison; kept pieces are copied as sent. Empty pieces
    // go too, so "a=1&&b=2" becomes "a=1&b=2".
    if (piece.empty() || url_decode(piece.substr(0, piece.find('='))) == "token") continue;
    if (!query.empty()) query += '&';
    query += piece;
  }
  return std::string(path) + (query.empty() ? "" : "?" + query);
}

}  // namespace kav::shell
