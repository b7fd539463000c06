#pragma once
// Files under /static/, confined to the static folder (and /static/vendor/ to the vendor
// folder). Thread-safe (reads only).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/exchange.hpp"

namespace kav::shell {

// The regular file that `relative` (the path after /static/, already percent-decoded)
// names inside `folder`; nothing for "..", absolute paths, NUL, back-slashes, or a path
// whose real location (links resolved) lies outside the folder.
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& folder,
                                                         std::string_view relative);
// Content type by file extension (css, js, png, svg, ico, ...); octet-stream otherwise.
std::string static_content_type(const std::filesystem::path& file);

// GET /static/<path>: the file of the static folder, or 404.
void serve_static(Exchange& ex);
// GET /static/vendor/<path>: the file of the vendor folder, or 404.
void serve_vendor(Exchange& ex);

}  // namespace kav::shell
