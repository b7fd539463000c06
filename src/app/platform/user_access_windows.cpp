/*
 * Builds and checks Windows access lists that name the current user, and maps Windows error codes
 * to errno numbers. The user's SID is read once from the process token as text; the text goes into
 * the descriptor that UserOnly makes, and its binary form is what the two checks compare with.
 * narrow_to_user joins them: it reads an entry's descriptor, runs both checks, and sets UserOnly's
 * list if others are let in.
 */
#include "app/platform/user_access_windows.hpp"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <aclapi.h>
#include <sddl.h>

namespace kav::platform::windows {

namespace {

struct LocalFree_ {
  void operator()(void* p) const { ::LocalFree(p); }
};

// The text form ("S-1-5-21-...") of this process's user, read once.
const std::wstring& user_sid_text() {
  // If a step fails the text stays empty, and that result too is kept for the life of the process.
  static const std::wstring text = [] {
    std::wstring out;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    // The first call below only asks for the size: it fails, but leaves the number of bytes needed
    // in `size`.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      wchar_t* sid = nullptr;
      // The SID lies inside `buffer`, so it must be converted while the buffer is alive.
      if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        out = sid;
        ::LocalFree(sid);
      }
    }
    ::CloseHandle(token);
    return out;
  }();
  return text;
}

// This process's user as a SID (valid for the life of the process), or nullptr.
PSID user_sid() {
  // The converted SID is LocalAlloc memory, hence the LocalFree_ deleter. With an empty text it
  // stays null, which the checks below test for.
  static const std::unique_ptr<void, LocalFree_> sid = [] {
    PSID out = nullptr;
    if (!user_sid_text().empty()) ::ConvertStringSidToSidW(user_sid_text().c_str(), &out);
    return std::unique_ptr<void, LocalFree_>(out);
  }();
  return sid.get();
}

}  // namespace

std::error_code error_of(DWORD code) {
  // A code without a case of its own is reported as a general input/output error.
  int e = EIO;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      e = ENOENT;
      break;
    case ERROR_DIRECTORY:
      e = ENOTDIR;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      e = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      e = EACCES;
      break;
    case ERROR_WRITE_PROTECT:
      e = EROFS;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      e = ENOSPC;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      e = ENAMETOOLONG;
      break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      e = EINVAL;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      e = EMFILE;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      e = ENOMEM;
      break;
    case ERROR_DIR_NOT_EMPTY:
      e = ENOTEMPTY;
      break;
    case ERROR_NOT_SAME_DEVICE:
      e = EXDEV;
      break;
    case ERROR_CANT_RESOLVE_FILENAME:
      e = ELOOP;
      break;
    default:
      break;
  }
  return std::error_code(e, std::generic_category());
}

std::error_code last_error() { return error_of(::GetLastError()); }

// For user S-1-5-21-7 the text becomes O:S-1-5-21-7D:P(A;OICI;FA;;;S-1-5-21-7) for a folder and
// has an empty field in place of OICI for a file. If the SID or the conversion fails, attributes()
// and dacl() give nullptr, which the caller has to check.
UserOnly::UserOnly(bool folder) {
  const std::wstring& sid = user_sid_text();
  if (sid.empty()) return;
  // Owner: the user; access list: the user alone, not taken from the folder above (P), for a
  // folder passed on to what is made inside it (OICI).
  const std::wstring sddl = L"O:" + sid + L"D:P(A;" + (folder ? L"OICI" : L"") + L";FA;;;" + sid + L")";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                              nullptr)) {
    descriptor_ = nullptr;
    return;
  }
  // `dacl_` will point into the memory of `descriptor_`: it is not freed by itself and is valid
  // only as long as this object.
  BOOL present = FALSE, defaulted = FALSE;
  ::GetSecurityDescriptorDacl(descriptor_, &present, &dacl_, &defaulted);
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

UserOnly::~UserOnly() {
  if (descriptor_) ::LocalFree(descriptor_);
}

bool owned_by_user(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // An unknown user owns nothing: without a SID to compare, the answer is false.
  return user_sid() && ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner &&
         ::EqualSid(owner, user_sid());
}

// Whatever can't be read or understood counts as letting others in. A list with no entries gives
// true, as it grants nobody anything.
bool grants_user_alone(PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!user_sid() || !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return false;
  if (!present || dacl == nullptr) return false;  // no access list: everyone may do everything
  ACL_SIZE_INFORMATION info{};
  if (!::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return false;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // takes away, grants nothing
    // Other entry types have another layout, so the cast below would not fit them.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is the first part of the SID, which is stored within the entry itself. The rights
    // granted are not looked at: any allowance for another account is enough to answer false.
    const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
    // The system's own accounts may open any file anyway, as root may on POSIX.
    if (!::EqualSid(sid, user_sid()) && !::IsWellKnownSid(sid, WinLocalSystemSid) &&
        !::IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
      return false;
  }
  return true;
}

Narrowing narrow_to_user(const std::filesystem::path& path, bool folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return Narrowing::kNothingToDo;  // missing, or not ours to read
  // Frees the descriptor on every return below.
  const std::unique_ptr<void, LocalFree_> owned(descriptor);
  // An entry of someone else is left alone. A file of this user that also admits Everyone goes on
  // to be narrowed; a second call then stops here, because only the user's entry is left.
  if (!owned_by_user(descriptor) || grants_user_alone(descriptor)) return Narrowing::kNothingToDo;
  UserOnly user_only(folder);
  if (!user_only.dacl()) return Narrowing::kRefused;
  // The call takes a pointer to non-const text, so it gets a copy of the path.
  std::wstring name = path.native();
  // Only the access list is replaced, the owner stays. The PROTECTED flag cuts off what the folder
  // above would pass down.
  const DWORD done = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, user_only.dacl(), nullptr);
  return done == ERROR_SUCCESS ? Narrowing::kNarrowed : Narrowing::kRefused;
}

}  // namespace kav::platform::windows
