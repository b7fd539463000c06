#pragma once
// Compressing a page for a browser that accepts gzip: a 1,000-row dashboard is a quarter of a
// megabyte of HTML and a tenth of that compressed.
#include <optional>
#include <string>
#include <string_view>

namespace kav::shell {

// Whether an Accept-Encoding header value accepts gzip (a "gzip" or "*" token whose q is not 0).
bool accepts_gzip(std::string_view accept_encoding);

// `data` as a gzip stream (zlib's default level); nothing when zlib fails.
std::optional<std::string> gzip_compress(std::string_view data);

}  // namespace kav::shell
