#pragma once
// File names as text: the program keeps every name as UTF-8, and a path is made from such
// a text (or turned back into one) only through these two, so that names outside ASCII mean
// the same file on every system. A plain std::filesystem::path(std::string) reads the text
// in the system's narrow encoding, which on Windows is a legacy code page, not UTF-8.
#include <filesystem>
#include <string>
#include <string_view>

namespace kav::platform {

// The path a UTF-8 text names (bytes that are no UTF-8 stay as they are where the system
// names files by bytes, and become U+FFFD where it names them by characters).
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of `path` (on systems that name files by bytes: those bytes).
std::string utf8_of(const std::filesystem::path& path);

// The name under which a C library that opens files with fopen() finds `path`: its bytes on
// POSIX; on Windows its name in the system's code page when that can spell it, else its
// short (8.3) name, which is plain ASCII.
std::string c_library_name(const std::filesystem::path& path);

}  // namespace kav::platform
