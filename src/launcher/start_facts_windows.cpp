#include "app/platform/path_text.hpp"
#include "app/platform/process_environment.hpp"
#include "launcher/run_dirs.hpp"

namespace kav::launcher {

StartFacts current_start_facts() {
  StartFacts f;
  f.exe_path = platform::executable_path();
  if (f.exe_path.empty()) f.exe_path = std::filesystem::current_path() / "kav.exe";
  f.source_dir = platform::path_from_utf8(KAV_SOURCE_DIR);
  f.binary_dir = platform::path_from_utf8(KAV_BINARY_DIR);
  f.data_subdir = KAV_DATA_SUBDIR;
  // The desktop names its per-user folder here; without it the run directory is user_data
  // beside the executable.
  f.localappdata = platform::environment_variable("LOCALAPPDATA");
  return f;
}

}  // namespace kav::launcher
