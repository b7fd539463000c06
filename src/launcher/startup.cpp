#include "launcher/startup.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "app/platform/private_files.hpp"

extern char** environ;

namespace kav::launcher {
namespace fs = std::filesystem;

bool copy_legacy_database(const fs::path& exe_dir, const fs::path& run_dir) {
  const fs::path source = exe_dir / "medicines.db";
  const fs::path target = run_dir / "medicines.db";
  std::error_code ec;
  if (!fs::is_regular_file(source, ec) || fs::exists(target, ec)) return false;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return false;
  if (!fs::copy_file(source, target, fs::copy_options::none, ec)) {
    fs::remove(target, ec);
    return false;
  }
  // copy_file keeps the permission bits, of which only the owner's stay (the copy lies in a
  // folder only the user can enter, so no one else could open it meanwhile); the times are
  // set here.
  platform::narrow_to_owner(target);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, target.c_str(), times, 0);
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

void open_url_in_browser(const std::string& url) {
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's own chatter stays off the console; the URL is one argument, no shell.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>(opener), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);  // this thread is detached: waiting only reaps the child
  }
  posix_spawn_file_actions_destroy(&actions);
}

std::string banner_first_line(const std::string& url) {
  return "\n  KAV-pdf is running  \u2192  " + url + "\n";
}

std::string banner_second_line() { return "  Close this window to stop the application.\n\n"; }

}  // namespace kav::launcher
