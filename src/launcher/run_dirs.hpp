#pragma once
// Where the program's resources lie and where its data lives, decided once at start-up.
#include <filesystem>
#include <optional>
#include <string>

namespace kav::launcher {

struct RunDirs {
  bool packaged = false;
  std::filesystem::path base_dir;                // resource directory: holds templates/ and static/
  std::optional<std::filesystem::path> exe_dir;  // packaged run only
  std::filesystem::path run_dir;                 // working directory: medicines.db, pdf_input, archived_pdfs
};

// The facts the decision depends on, gathered from the process and its environment.
struct StartFacts {
  std::filesystem::path exe_path;           // absolute path of the running executable
  std::filesystem::path source_dir;         // the checkout this binary was built from
  std::filesystem::path binary_dir;         // the build tree this binary was built in
  std::string data_subdir;                  // e.g. "share/kavpdf", relative to the install prefix
  std::optional<std::string> localappdata;  // UTF-8, as the environment holds them
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
};

// Packaged when the executable lies outside the build tree and its prefix holds the
// installed resources; otherwise a development run from the source checkout. The run
// directory is always absolute (a relative one is taken from the working directory).
RunDirs decide_run_dirs(const StartFacts& facts);

// The facts of this process: the executable's path and the environment. On Windows the
// per-user folder is LOCALAPPDATA alone (XDG_DATA_HOME and HOME are not looked at), so that
// without it the run directory is user_data beside the executable.
StartFacts current_start_facts();

}  // namespace kav::launcher
