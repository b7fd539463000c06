/*
 * Reduces a file name to its last path component and, for storing, also makes it valid text
 * without NUL. A name with no component gives nothing in both functions.
 */
#include "app/pdf_folders/base_name.hpp"

#include "app/normalise/unicode.hpp"

namespace kav::pdf_folders {

namespace {
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

std::optional<std::string> base_name(std::string_view name) {
  // The drive prefix goes first, so that "C:a.pdf" gives "a.pdf" and "C:" alone leaves nothing.
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') name.remove_prefix(2);
  while (!name.empty()) {
    const std::size_t cut = name.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (!last.empty() && last != ".") return std::string(last);
    if (cut == std::string_view::npos) break;
    // Drops an empty or "." component and looks again: "dir/x.pdf/./" becomes "dir/x.pdf/.", then
    // "dir/x.pdf", which yields "x.pdf".
    name = name.substr(0, cut);
  }
  return std::nullopt;
}

std::optional<std::string> stored_name(std::string_view name) {
  std::optional<std::string> base = base_name(name);
  if (!base) return base;
  std::u32string text = normalise::to_u32(*base);
  for (char32_t& cp : text)
    if (cp == 0) cp = 0xFFFD;  // a NUL would cut the name short at every system call
  *base = normalise::to_utf8(text);
  return base;
}

}  // namespace kav::pdf_folders
