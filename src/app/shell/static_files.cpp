/*
 * Turns the path part of a request into a file below a configured folder and sends its bytes.
 * serve_static and serve_vendor differ only in the folder they hand to serve_from, which gives the
 * same 404 page for a refused path, a missing file and one that cannot be opened.
 */
#include "app/shell/static_files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "app/platform/path_text.hpp"
#include "app/shell/application.hpp"
#include "app/shell/error_pages.hpp"

namespace kav::shell {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_static_path(const fs::path& folder, std::string_view relative) {
  if (folder.empty() || relative.empty()) return std::nullopt;
  // A NUL would end the name early in a system call, and a back-slash separates folders on
  // Windows.
  if (relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  const fs::path rel = platform::path_from_utf8(relative);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  // Any ".." is refused, even where the path would stay inside, as in "sub/../app.css".
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  // canonical() fails on a path that does not exist, so a missing folder or file ends here.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(root / rel, ec);
  if (ec) return std::nullopt;
  // The real path must lie below the folder (a link may point elsewhere).
  auto r = root.begin();
  auto f = file.begin();
  // Comparing part by part keeps a sibling out: "/a/static-old" shares the text "/a/static" but
  // not its last part.
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return std::nullopt;
  }
  if (f == file.end()) return std::nullopt;  // the folder itself
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string static_content_type(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".map" || ext == ".json") return "application/json";
  return "application/octet-stream";
}

namespace {

void serve_from(Exchange& ex, const fs::path& folder) {
  const auto file = resolve_static_path(folder, ex.path_group(1));
  if (!file) {
    ex.html(error_page(404), 404);
    return;
  }
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    ex.html(error_page(404), 404);
    return;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ex.send(std::move(bytes), static_content_type(*file));
}

}  // namespace

void serve_static(Exchange& ex) { serve_from(ex, ex.app().config().static_folder); }

void serve_vendor(Exchange& ex) { serve_from(ex, ex.app().config().vendor_folder); }

}  // namespace kav::shell
