#pragma once
// Files and folders that only the user who runs the program may read: the run directory,
// the database, archive copies and upload temporaries. New ones are created so (on POSIX
// folders 0700, files 0600, whatever the umask allows beyond that; on Windows an access list
// for the user alone, which a folder passes on to what is made inside it); existing ones of
// this user that grant the group or others anything are narrowed to the owner's bits (on
// Windows: to the user alone). Entries of another user are left as they are (the system
// would refuse the change anyway).
#include <filesystem>
#include <string>
#include <string_view>

#include "app/platform/unique_fd.hpp"

namespace kav::platform {

// Creates `dir` when it is missing (missing parents with the usual mode, `dir` itself
// 0700); an existing folder is left as it is. Throws std::filesystem::filesystem_error
// when it cannot be created or is no folder.
void create_private_folder(const std::filesystem::path& dir);

// create_private_folder, then narrows `dir` to its owner's bits when it belongs to this
// user and grants more. Throws std::system_error when the narrowing is refused.
void make_private_folder(const std::filesystem::path& dir);

// Narrows an existing file or folder (links followed) of this user to its owner's bits
// (at most 0600 for a file, 0700 for a folder). True when it changed the mode; false when
// the entry is missing, belongs to another user, grants nothing beyond its owner, or the
// change was refused.
bool narrow_to_owner(const std::filesystem::path& path);

// Makes sure the file `path` exists and is private: creates it empty with mode 0600 when
// it is missing, narrows it (narrow_to_owner) otherwise. True when it narrowed an existing
// file. Failures are left to whoever opens the file next.
bool ensure_private_file(const std::filesystem::path& path);

// A new private file (mode 0600) with a unique name `prefix` + six characters in `folder`,
// open for writing (closed on exec); its path is stored in `path` as UTF-8 text. Throws
// std::system_error.
UniqueFd create_private_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                                  std::string& path);

}  // namespace kav::platform
