/*
 * Decides whether a request may go on, by comparing its headers with the two loopback spellings of
 * this server at the given port. The Host check comes first and applies to every method; only a
 * POST then has its source checked. Comparisons cover the whole lower-cased text, so a missing
 * port or trailing text is refused.
 */
#include "app/shell/request_guard.hpp"

#include "base/ascii.hpp"

namespace kav::shell {

bool host_allowed(std::string_view host_header, int port) {
  const std::string host = base::to_lower_ascii(host_header);
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool origin_allowed(std::string_view origin, int port) {
  const std::string value = base::to_lower_ascii(origin);
  const std::string suffix = ":" + std::to_string(port);
  return value == "http://127.0.0.1" + suffix || value == "http://localhost" + suffix;
}

std::string referer_origin(std::string_view referer) {
  const std::size_t scheme_end = referer.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const std::size_t authority_start = scheme_end + 3;
  std::size_t authority_end = referer.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = referer.size();
  if (authority_end == authority_start) return {};
  return base::to_lower_ascii(referer.substr(0, authority_end));
}

bool request_allowed(std::string_view method, std::string_view host, bool has_origin, std::string_view origin,
                     bool has_referer, std::string_view referer, int port) {
  if (!host_allowed(host, port)) return false;
  if (method != "POST") return true;
  // An Origin that was sent decides alone, even when empty; the Referer cannot overrule it.
  if (has_origin) return origin_allowed(origin, port);
  // A Referer without an authority becomes "", which matches neither origin, so the POST is
  // refused.
  if (has_referer) return origin_allowed(referer_origin(referer), port);
  return true;
}

}  // namespace kav::shell
