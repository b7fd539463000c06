#include "launcher/run_dirs.hpp"

#include <system_error>

#include "app/platform/path_text.hpp"

namespace kav::launcher {
namespace fs = std::filesystem;

namespace {

bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

bool is_inside(const fs::path& path, const fs::path& dir) {
  if (dir.empty()) return false;
  const fs::path rel = path.lexically_normal().lexically_relative(dir.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

bool has_templates(const fs::path& dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir / "templates", ec);
}

// The per-user data folder of the desktop, joined with KAVpdf; nothing when none is named.
std::optional<fs::path> per_user_data_dir(const StartFacts& f) {
  using platform::path_from_utf8;
  if (non_empty(f.localappdata)) return path_from_utf8(*f.localappdata) / "KAVpdf";
  if (non_empty(f.xdg_data_home) && path_from_utf8(*f.xdg_data_home).is_absolute())
    return path_from_utf8(*f.xdg_data_home) / "KAVpdf";
  if (non_empty(f.home)) return path_from_utf8(*f.home) / ".local" / "share" / "KAVpdf";
  return std::nullopt;
}

}  // namespace

RunDirs decide_run_dirs(const StartFacts& f) {
  const fs::path exe_dir = f.exe_path.parent_path();
  const bool in_build_tree = is_inside(f.exe_path, f.binary_dir);

  if (in_build_tree && has_templates(f.source_dir)) {
    RunDirs d;
    d.packaged = false;
    d.base_dir = f.source_dir;
    d.run_dir = f.source_dir;
    return d;
  }

  RunDirs d;
  d.packaged = true;
  d.exe_dir = exe_dir;
  const fs::path installed = exe_dir.parent_path() / f.data_subdir;
  if (!f.data_subdir.empty() && has_templates(installed))
    d.base_dir = installed;
  else
    d.base_dir = exe_dir;  // resources beside the executable
  if (auto data = per_user_data_dir(f))
    d.run_dir = *data;
  else
    d.run_dir = exe_dir / "user_data";
  // The launcher changes into the run directory: a relative name (from a relative
  // LOCALAPPDATA or HOME) would name another folder once it is there.
  std::error_code ec;
  if (fs::path absolute = fs::absolute(d.run_dir, ec); !ec) d.run_dir = std::move(absolute);
  return d;
}

}  // namespace kav::launcher
