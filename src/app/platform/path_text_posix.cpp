#include "app/platform/path_text.hpp"

namespace kav::platform {

// File names are bytes here, and UTF-8 by convention: no conversion either way.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string utf8_of(const std::filesystem::path& path) { return path.string(); }

std::string c_library_name(const std::filesystem::path& path) { return path.string(); }

}  // namespace kav::platform
