#include "launcher/startup.hpp"

#include <system_error>

#include "app/platform/browser.hpp"
#include "app/platform/files.hpp"
#include "app/platform/private_files.hpp"

namespace kav::launcher {
namespace fs = std::filesystem;

bool copy_legacy_database(const fs::path& exe_dir, const fs::path& run_dir) {
  const fs::path source = exe_dir / "medicines.db";
  const fs::path target = run_dir / "medicines.db";
  std::error_code ec;
  if (!fs::is_regular_file(source, ec) || fs::exists(target, ec)) return false;
  if (const std::error_code failed = platform::copy_file_with_times(source, target)) {
    if (failed != std::errc::file_exists) fs::remove(target, ec);  // a partly written copy
    return false;
  }
  // The copy keeps the permission bits, of which only the owner's stay (the copy lies in a
  // folder only the user can enter, so no one else could open it meanwhile).
  platform::narrow_to_owner(target);
  return true;
}

void prepare_run_dir(const RunDirs& dirs) {
  if (!dirs.packaged) {
    // A development run keeps its data in the checkout, whose folder is the developer's to set.
    fs::create_directories(dirs.run_dir);
    return;
  }
  platform::make_private_folder(dirs.run_dir);
  if (dirs.exe_dir) copy_legacy_database(*dirs.exe_dir, dirs.run_dir);
}

void open_url_in_browser(const std::string& url) { platform::open_in_browser(url); }

std::string banner_first_line(const std::string& url) {
  return "\n  KAV-pdf is running  \u2192  " + url + "\n";
}

std::string banner_second_line() { return "  Close this window to stop the application.\n\n"; }

}  // namespace kav::launcher
