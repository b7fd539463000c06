/*
 * Gathers the executable path, build-time folders and environment values into one StartFacts.
 */
#include "app/platform/process_environment.hpp"
#include "launcher/run_dirs.hpp"

namespace kav::launcher {

StartFacts current_start_facts() {
  StartFacts f;
  f.exe_path = platform::executable_path();
  // When the lookup gives nothing, a name under the working directory stands in, so exe_path is
  // never empty.
  if (f.exe_path.empty()) f.exe_path = std::filesystem::current_path() / "kav";
  f.source_dir = KAV_SOURCE_DIR;
  f.binary_dir = KAV_BINARY_DIR;
  f.data_subdir = KAV_DATA_SUBDIR;
  f.localappdata = platform::environment_variable("LOCALAPPDATA");
  f.xdg_data_home = platform::environment_variable("XDG_DATA_HOME");
  f.home = platform::environment_variable("HOME");
  return f;
}

}  // namespace kav::launcher
