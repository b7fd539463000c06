#include "app/platform/path_text.hpp"

#include <algorithm>
#include <limits>

#include <windows.h>

namespace kav::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), std::numeric_limits<int>::max()));
  // Without MB_ERR_INVALID_CHARS, an invalid sequence becomes U+FFFD instead of an error.
  const int wide = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), wide);
  return std::filesystem::path(std::move(out));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(wide.size(), std::numeric_limits<int>::max()));
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), bytes, nullptr, nullptr);
  return out;
}

namespace {

// `wide` in the system's code page; false when a character has no exact form there.
bool in_code_page(const std::wstring& wide, std::string& out) {
  const int size = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  const int bytes =
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &lossy);
  if (lossy) return false;
  out.assign(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, out.data(), bytes, nullptr, &lossy);
  return !lossy;
}

}  // namespace

std::string c_library_name(const std::filesystem::path& path) {
  std::string out;
  if (in_code_page(path.native(), out)) return out;
  // The short name exists only for an existing entry: a new file's folder is shortened and
  // its own name kept.
  const auto shorten = [](const std::wstring& name) {
    const DWORD n = ::GetShortPathNameW(name.c_str(), nullptr, 0);
    if (n == 0) return name;
    std::wstring buffer(n, L'\0');
    const DWORD got = ::GetShortPathNameW(name.c_str(), buffer.data(), n);
    buffer.resize(got < n ? got : 0);
    return buffer.empty() ? name : buffer;
  };
  std::wstring shortened = shorten(path.native());
  if (shortened == path.native() && path.has_parent_path())
    shortened = (std::filesystem::path(shorten(path.parent_path().native())) / path.filename()).native();
  in_code_page(shortened, out);
  return out;
}

}  // namespace kav::platform
