#pragma once
// The base name of a file name as sent or found: its last path component, with '/' and
// '\' both separating components. Stored source_file values and archive entries are
// always base names. Pure function.
#include <optional>
#include <string>
#include <string_view>

namespace kav::pdf_folders {

// Last component of `name`; empty and "." components are dropped and a leading drive
// prefix ("C:") is no component. Nothing when no component is left ("", ".", "/", "C:").
// ".." is a component like any other.
std::optional<std::string> base_name(std::string_view name);

// The name under which a file is archived and its rows are stored: its base name, with
// bytes that are not UTF-8, and NUL, replaced by U+FFFD (stored names are always valid
// text that a system call reads whole).
std::optional<std::string> stored_name(std::string_view name);

}  // namespace kav::pdf_folders
