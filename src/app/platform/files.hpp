#pragma once
// The file operations that the systems name differently, behind one contract: opening,
// reading, facts of an open file, private new files, renaming with and without replacing,
// removing, copying with times. Errors are std::error_code values of the generic category
// (errno numbers), whatever the system, so that callers compare them with std::errc. Files
// opened here may be renamed or removed by others while they are open, as on POSIX.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/platform/unique_fd.hpp"

namespace kav::platform {

// Access and modification times, in nanoseconds since 1970-01-01 UTC.
struct FileTimes {
  std::int64_t accessed_ns = 0;
  std::int64_t modified_ns = 0;
};

struct FileFacts {
  bool regular = false;  // a regular file (no folder, pipe, device, socket or unfollowed link)
  bool folder = false;
  std::uintmax_t size = 0;
  bool owned_by_user = false;  // it belongs to the user who runs this process
  bool user_only = false;      // nobody but its owner (and on Windows the system's own accounts) may use it
  FileTimes times;
};

struct ReadOptions {
  bool follow_links = true;  // false: a link under the name is not opened (the open fails)
  bool never_wait = false;   // opening a pipe or device does not wait for it
};

// Opens an existing entry for reading (not handed to child processes). An empty descriptor
// and `ec` set when it cannot be opened; a missing name is std::errc::no_such_file_or_directory
// (or not_a_directory), an unfollowed link too_many_symbolic_link_levels.
UniqueFd open_for_reading(const std::filesystem::path& path, std::error_code& ec, ReadOptions options = {});

// Creates a new file for writing that only this user may use (mode 0600 on POSIX, an access
// list for the user alone on Windows); fails with std::errc::file_exists when anything lies
// under the name already (a link included).
UniqueFd create_private_file(const std::filesystem::path& path, std::error_code& ec);

// The facts of an open descriptor, or of the entry under a name (links followed).
std::error_code facts_of(int fd, FileFacts& facts);
std::error_code facts_of(const std::filesystem::path& path, FileFacts& facts);

// True when anything (a file, folder or link, followed or not) lies under `path`; false with
// no error when nothing does; false with `ec` set when the system refuses the name.
bool entry_exists(const std::filesystem::path& path, std::error_code& ec);

// Reads up to `n` bytes (at the descriptor's position, or from `offset`), going on after an
// interrupted read; fewer only at the end of the file (0 there). `ec` set on failure.
std::size_t read_some(int fd, char* buffer, std::size_t n, std::error_code& ec);
std::size_t read_at(int fd, std::uintmax_t offset, char* buffer, std::size_t n, std::error_code& ec);

// Writes what was written to the disk itself.
std::error_code sync_to_disk(int fd);

// Gives `fd`'s file the times `times`.
std::error_code set_times(int fd, const FileTimes& times);

// The open file of `fd` as a C stream for reading in binary mode; nullptr (and `ec`) when it
// cannot be made, and `fd` still owns the file then. On success the stream owns it.
std::FILE* into_read_stream(UniqueFd& fd, std::error_code& ec);

// Opens `path` as a C stream for reading in binary mode; nullptr (and `ec`) when it cannot.
std::FILE* open_read_stream(const std::filesystem::path& path, std::error_code& ec);

// Removes a file (or link); a missing one is std::errc::no_such_file_or_directory.
std::error_code remove_file(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file that lies at `to`.
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only when nothing lies at `to` (std::errc::file_exists otherwise,
// and both stay as they were). Never replaces, not even when another process makes `to` at
// the same moment.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// True for the errors (errno numbers) that mean the disk or the user's share of it is full.
bool means_disk_full(int error);

// Copies the file `from` to the new file `to` (never replacing anything there) with its
// contents, its access and modification times and its permission bits (on Windows: the
// access list that `to`'s folder gives new files). A partly written copy is left for the
// caller to remove.
std::error_code copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kav::platform
