#pragma once
// Local-app guards. A request must name this server in its Host header (no DNS
// rebinding), and a POST must not come from another site's page: its Origin (or, when
// absent, its Referer) must be this server; "null" counts as foreign. A POST with
// neither header (scripts, tests) passes. Pure functions, thread-safe.
#include <string>
#include <string_view>

namespace kav::shell {

// True for "127.0.0.1:<port>" and "localhost:<port>" (host name in any letter case).
bool host_allowed(std::string_view host_header, int port);
// True for http://127.0.0.1:<port> and http://localhost:<port>.
bool origin_allowed(std::string_view origin, int port);
// scheme://authority of a Referer URL, lower-cased; "" when it has none.
std::string referer_origin(std::string_view referer);

// The whole guard: false when the request must be refused with 403.
// `has_origin`/`has_referer` tell whether the header was sent (an empty value is sent).
bool request_allowed(std::string_view method, std::string_view host, bool has_origin, std::string_view origin,
                     bool has_referer, std::string_view referer, int port);

}  // namespace kav::shell
