#pragma once
// The start-up steps that touch the file system and the desktop: the one-time copy of a
// legacy database, and opening the browser.
#include <filesystem>
#include <string>

namespace kav::launcher {

// Copies exe_dir/medicines.db into run_dir when run_dir has none, keeping contents,
// access and modification times and permission bits. Any failure is ignored (a partly
// written copy is removed). Returns true when a copy was made.
bool copy_legacy_database(const std::filesystem::path& exe_dir, const std::filesystem::path& run_dir);

// Asks the desktop to open `url` in the default browser (xdg-open on Linux, open on macOS),
// without a shell and without waiting for the browser. The outcome is not looked at.
void open_url_in_browser(const std::string& url);

// The banner: an empty line, the address line, the instruction line, an empty line.
std::string banner_first_line(const std::string& url);
std::string banner_second_line();

}  // namespace kav::launcher
