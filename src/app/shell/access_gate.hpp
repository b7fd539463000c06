#pragma once
// Who may use the application: a request that carries the access token, in the access
// cookie or as "Authorization: Bearer <token>". A browser gets the cookie by opening a
// token link (?token=<token>), which the launcher hands to it. Thread-safe after
// construction.
#include <array>
#include <string>
#include <string_view>

namespace kav::shell {

inline constexpr const char* ACCESS_COOKIE = "kav_access";

class AccessGate {
 public:
  // Throws std::invalid_argument unless `token` is well-formed (see access_token.hpp).
  explicit AccessGate(std::string_view token);

  // True when `candidate` is the token. Both are hashed before they are compared, so a
  // wrong candidate takes the same steps as the right one, whatever its length or content.
  bool matches(std::string_view candidate) const;
  // True when a Cookie header value carries the access cookie with the token.
  bool cookie_admits(std::string_view cookie_header) const;
  // True for an Authorization header value "Bearer <token>" (scheme name in any case).
  bool bearer_admits(std::string_view authorization) const;

 private:
  std::array<unsigned char, 32> digest_{};
};

// The Set-Cookie value that lets a browser in: persistent, sent back to this server only
// on its own pages, never readable by scripts.
std::string access_cookie(std::string_view token);

// A token link's address without its token parameters, the rest of the query kept as
// sent ("/?a=1&token=x&b=2" -> "/?a=1&b=2"); "/" for a path that is not plainly local
// (one that starts with "//" or holds a backslash).
std::string without_token(std::string_view target);

}  // namespace kav::shell
