#pragma once
// Windows only: access lists that let the user who runs this process alone use a file or
// folder, the Windows form of the modes 0600 and 0700, and errno numbers for Windows errors.
#include <filesystem>
#include <system_error>

#include <windows.h>

namespace kav::platform::windows {

// The error of the last failed Windows call (or `code`) as an errno number of the generic
// category, so that callers compare it with std::errc as on POSIX.
std::error_code last_error();
std::error_code error_of(DWORD code);

// Security attributes for a new entry that only this user may use; for a folder, what is
// created inside it inherits the same. Not inherited by child processes.
class UserOnly {
 public:
  explicit UserOnly(bool folder);
  ~UserOnly();
  UserOnly(const UserOnly&) = delete;
  UserOnly& operator=(const UserOnly&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }
  PACL dacl() const { return dacl_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PACL dacl_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Whether a security descriptor belongs to this user, and whether its access list lets
// nobody but this user in (the system's own accounts, SYSTEM and the administrators, aside:
// they may open any file anyway, as root may on POSIX).
bool owned_by_user(PSECURITY_DESCRIPTOR descriptor);
bool grants_user_alone(PSECURITY_DESCRIPTOR descriptor);

// Narrows an entry of this user that lets others in to the user alone (its access list
// replaced, nothing inherited from its folder any more).
enum class Narrowing { kNothingToDo, kNarrowed, kRefused };
Narrowing narrow_to_user(const std::filesystem::path& path, bool folder);

}  // namespace kav::platform::windows
