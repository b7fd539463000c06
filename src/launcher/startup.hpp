#pragma once
// The start-up steps that touch the file system and the desktop: the run directory, the
// one-time copy of a legacy database, and opening the browser.
#include <filesystem>
#include <string>

#include "launcher/run_dirs.hpp"

namespace kav::launcher {

// Copies exe_dir/medicines.db into run_dir when run_dir has none, keeping contents, access
// and modification times and the owner's permission bits (group and others get none). Any
// failure is ignored (a partly written copy is removed). Returns true when a copy was made.
bool copy_legacy_database(const std::filesystem::path& exe_dir, const std::filesystem::path& run_dir);

// Makes the run directory: in a packaged run a folder only the user can enter (created 0700,
// or narrowed to 0700 when it exists with wider bits and belongs to the user), then the
// one-time copy of a legacy database; in a development run the checkout as it is. Throws
// std::filesystem::filesystem_error or std::system_error when the folder cannot be made so.
void prepare_run_dir(const RunDirs& dirs);

// Asks the desktop to open `url` in the default browser (see platform::open_in_browser),
// without a shell and without waiting for the browser. The outcome is not looked at.
void open_url_in_browser(const std::string& url);

// The banner: an empty line, the address line, the instruction line, an empty line.
std::string banner_first_line(const std::string& url);
std::string banner_second_line();

}  // namespace kav::launcher
