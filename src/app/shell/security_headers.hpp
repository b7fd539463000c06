#pragma once
// The headers that every answer of the server carries, error pages included: no framing by
// any page, no content sniffing, no address sent to other sites, the page's own policy for what it may load,
// and no stored copy of pages and data. Pure function, thread-safe.
#include <string_view>

#include <httplib.h>

namespace kav::shell {

// The page may run and style itself only from this server's own files (no inline code),
// show its own and inline data images, send only to this server, and sit in no frame.
inline constexpr const char* PAGE_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
// A PDF is shown by the browser's own viewer, which the page policy would block.
inline constexpr const char* DOCUMENT_POLICY = "frame-ancestors 'none'";

// Adds the headers to `res`. The files under /static/ (script, style sheet, chart library)
// may be kept by the browser; every other answer is marked not to be stored.
void add_security_headers(std::string_view path, httplib::Response& res);

}  // namespace kav::shell
