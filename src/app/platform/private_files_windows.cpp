/*
 * Keeps files and folders to the user by access lists instead of mode bits. New folders get their
 * list in the creating call, new files come from create_private_file, and existing entries go
 * through narrow_to_user, whose result each caller turns into a bool or an exception. Temporary
 * names are drawn here at random, with the exclusive creation deciding whether a name was free.
 */
#include "app/platform/private_files.hpp"

#include <random>
#include <system_error>

#include <windows.h>

#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/platform/user_access_windows.hpp"

namespace kav::platform {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all its bits set, so without the first test a missing entry would
  // pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void create_private_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  const fs::path parent = dir.parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  windows::UserOnly user_only(true);
  // A folder made by someone else since the check above is accepted; the is_directory call below
  // rejects a file of that name.
  if (!::CreateDirectoryW(dir.c_str(), user_only.attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    throw fs::filesystem_error("cannot create the folder", dir, windows::last_error());
  if (!fs::is_directory(dir, ec))
    throw fs::filesystem_error("cannot create the folder", dir,
                               std::make_error_code(std::errc::not_a_directory));
}

void make_private_folder(const fs::path& dir) {
  create_private_folder(dir);
  if (windows::narrow_to_user(dir, true) == windows::Narrowing::kRefused)
    throw std::system_error(windows::last_error(), "cannot make the folder " + utf8_of(dir) + " private");
}

bool narrow_to_owner(const fs::path& path) {
  // Only an actual change gives true; a refusal and an entry with nothing to narrow both give
  // false.
  return windows::narrow_to_user(path, is_folder(path)) == windows::Narrowing::kNarrowed;
}

bool ensure_private_file(const fs::path& path) {
  std::error_code ec;
  const UniqueFd created = create_private_file(path, ec);
  if (created) return false;
  return ec == std::errc::file_exists && narrow_to_owner(path);
}

UniqueFd create_private_temp_file(const fs::path& folder, std::string_view prefix, std::string& path) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator for each thread, so concurrent calls need no lock.
  thread_local std::mt19937 pick{std::random_device{}()};
  // The bounds are inclusive: 62 letters and the closing zero make sizeof 63, so the last index is
  // 61, the '9'.
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += kLetters[letter(pick)];
    const fs::path candidate = folder / path_from_utf8(name);
    UniqueFd fd = create_private_file(candidate, ec);
    if (fd) {
      path = utf8_of(candidate);
      return fd;
    }
    // Another name helps only when this one was taken. Any other error, such as a missing folder,
    // would repeat, so it is thrown at once; after 100 taken names `ec` still holds file_exists.
    if (ec != std::errc::file_exists) break;
  }
  throw std::system_error(ec, "cannot create a file in " + utf8_of(folder));
}

}  // namespace kav::platform
