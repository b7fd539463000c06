/*
 * Keeps files and folders to their owner by mode bits. New entries get the strict mode in the very
 * call that creates them, so there is no moment when others could open them. Existing ones go
 * through stat and are changed by chmod only when they belong to the effective user and carry some
 * group or other bit.
 */
#include "app/platform/private_files.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav::platform {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

}  // namespace

void create_private_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  const fs::path parent = dir.parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  // EEXIST is let through because another process may have made the folder since the check above;
  // the is_directory call below then tells a folder from a file of that name.
  if (::mkdir(dir.c_str(), kFolderMode) != 0 && errno != EEXIST)
    throw fs::filesystem_error("cannot create the folder", dir,
                               std::error_code(errno, std::generic_category()));
  if (!fs::is_directory(dir, ec))
    throw fs::filesystem_error("cannot create the folder", dir,
                               std::make_error_code(std::errc::not_a_directory));
}

void make_private_folder(const fs::path& dir) {
  create_private_folder(dir);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return;
  if (::chmod(dir.c_str(), st.st_mode & kFolderMode) != 0)
    throw std::system_error(errno, std::generic_category(),
                            "cannot make the folder " + dir.string() + " private");
}

bool narrow_to_owner(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return false;
  const mode_t owner = S_ISDIR(st.st_mode) ? kFolderMode : kFileMode;
  // The AND can only take bits away: 0664 becomes 0600, and 0444 becomes 0400.
  return ::chmod(path.c_str(), st.st_mode & owner) == 0;
}

bool ensure_private_file(const fs::path& path) {
  // O_EXCL makes the open fail on an existing entry, so success means the file is new and needs no
  // narrowing.
  const UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
  if (created) return false;
  return errno == EEXIST && narrow_to_owner(path);
}

UniqueFd create_private_temp_file(const fs::path& folder, std::string_view prefix, std::string& path) {
  // mkostemp overwrites the six X's in place, which leaves the real name in `path`.
  path = (folder / (std::string(prefix) + "XXXXXX")).string();
  // mkostemp creates the file with mode 0600 (less what the umask removes).
  UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd)
    throw std::system_error(errno, std::generic_category(), "cannot create a file in " + folder.string());
  return fd;
}

}  // namespace kav::platform
