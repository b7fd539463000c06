/*
 * Carries out the file contract with Win32 calls. Files are opened as handles that let others
 * rename or remove them, then wrapped in C runtime descriptors; later calls fetch the handle back
 * from the descriptor. Facts from a descriptor or a name meet in one function, and times are
 * converted between 100-nanosecond steps since 1601 and nanoseconds since 1970. Win32 errors go
 * through the helpers in the windows namespace to become error codes.
 */
#include "app/platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <aclapi.h>

#include "app/platform/user_access_windows.hpp"

namespace kav::platform {

namespace fs = std::filesystem;
using windows::last_error;

namespace {

// Without FILE_SHARE_DELETE, others could not rename or remove a file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100-nanosecond steps from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochSteps = 116'444'736'000'000'000;

std::int64_t nanos_of(const FILETIME& t) {
  // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
  // undefined. A value of kEpochSteps + 10'000'000 steps gives 1'000'000'000 ns, one second after
  // 1970 began.
  const std::int64_t steps =
      static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
  return (steps - kEpochSteps) * 100;
}

// What is finer than 100 ns is lost: 1'234 ns becomes 12 steps past the epoch, which reads back as
// 1'200 ns.
FILETIME filetime_of(std::int64_t ns) {
  const auto steps = static_cast<std::uint64_t>(ns / 100 + kEpochSteps);
  FILETIME t{};
  t.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return t;
}

// No handle for a negative descriptor (the C runtime is not asked: some builds of it end the
// program on an invalid one).
HANDLE handle_of(int fd) {
  // The handle still belongs to the descriptor, so callers must not close it themselves.
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A C runtime descriptor that owns `h` (closed when that cannot be made).
UniqueFd descriptor_of(HANDLE h, int flags, std::error_code& ec) {
  // From here on, closing the descriptor closes the handle too. _O_BINARY keeps the C runtime from
  // translating line ends.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    ec = std::make_error_code(std::errc::too_many_files_open);
    return UniqueFd();
  }
  ec.clear();
  return UniqueFd(fd);
}

// A link (symbolic link or junction) rather than what it points to.
bool is_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // Reparse points with other tags are no links and count as ordinary entries. A failed query also
  // answers false.
  return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

std::error_code facts_of_handle(HANDLE h, FileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  // The kind is asked first, because the file information below exists for disk files.
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    facts = FileFacts{};  // a pipe, console or device
    return {};
  }
  if (!::GetFileInformationByHandle(h, &info)) return last_error();
  facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.regular = !facts.folder && !is_link(h);
  facts.size = (std::uintmax_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts.times.accessed_ns = nanos_of(info.ftLastAccessTime);
  facts.times.modified_ns = nanos_of(info.ftLastWriteTime);
  // Both are reset because the caller may pass a struct used before. When the security data cannot
  // be read they stay false, so neither is claimed without proof, and the call still succeeds.
  facts.owned_by_user = false;
  facts.user_only = false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
    facts.owned_by_user = windows::owned_by_user(descriptor);
    facts.user_only = windows::grants_user_alone(descriptor);
    ::LocalFree(descriptor);
  }
  return {};
}

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Opens the entry itself (a folder too) for reading its facts.
UniqueHandle open_entry(const fs::path& path, DWORD access, DWORD flags) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
  HANDLE h = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  // A failed CreateFileW gives INVALID_HANDLE_VALUE, which is not null; unchanged, it would pass
  // for an open handle in the callers' tests.
  return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

}  // namespace

int close_descriptor(int fd) { return fd < 0 ? -1 : ::_close(fd); }

UniqueFd open_for_reading(const fs::path& path, std::error_code& ec, ReadOptions options) {
  // Folders open too (FILE_FLAG_BACKUP_SEMANTICS), so that the caller learns what they are.
  HANDLE h = ::CreateFileW(
      path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (options.follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = last_error();
    return UniqueFd();
  }
  // With FILE_FLAG_OPEN_REPARSE_POINT a link opens successfully as itself, so it has to be refused
  // here, with the same error that O_NOFOLLOW leads to on POSIX.
  if (!options.follow_links && is_link(h)) {
    ::CloseHandle(h);
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return UniqueFd();
  }
  return descriptor_of(h, _O_RDONLY, ec);
}

UniqueFd create_private_file(const fs::path& path, std::error_code& ec) {
  windows::UserOnly user_only(false);
  // CREATE_NEW checks for the name and creates the file in one step. The security attributes go
  // into the same call, so the file never exists with the folder's default access first.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, user_only.attributes(),
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = last_error();
    return UniqueFd();
  }
  return descriptor_of(h, _O_RDWR, ec);
}

std::error_code facts_of(int fd, FileFacts& facts) {
  HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::bad_file_descriptor);
  return facts_of_handle(h, facts);
}

std::error_code facts_of(const fs::path& path, FileFacts& facts) {
  // Asks for attributes and the security descriptor, not the contents, so a file whose data the
  // user may not read can still be described.
  const UniqueHandle h = open_entry(path, FILE_READ_ATTRIBUTES | READ_CONTROL, 0);
  if (!h) return last_error();
  return facts_of_handle(h.get(), facts);
}

bool entry_exists(const fs::path& path, std::error_code& ec) {
  ec.clear();
  // The attributes are those of the link itself, so a link with a missing target still counts.
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = ::GetLastError();
  // A missing file and a missing folder on the way both mean that nothing lies there.
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ec = windows::error_of(error);
  return false;
}

std::size_t read_some(int fd, char* buffer, std::size_t n, std::error_code& ec) {
  ec.clear();
  DWORD got = 0;
  // ReadFile takes a 32-bit count. Without the cap, a request of 4 GiB would be cut to 0 bytes and
  // look like the end of the file.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (::ReadFile(handle_of(fd), buffer, want, &got, nullptr)) return got;
  const DWORD error = ::GetLastError();
  // A broken pipe means that the writing end has closed: the end of the data, not a failure.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  ec = windows::error_of(error);
  return 0;
}

std::size_t read_at(int fd, std::uintmax_t offset, char* buffer, std::size_t n, std::error_code& ec) {
  ec.clear();
  HANDLE h = handle_of(fd);
  // A read at an offset moves the file position on Windows; it is put back, as pread leaves it.
  LARGE_INTEGER zero{}, position{};
  const bool noted = ::SetFilePointerEx(h, zero, &position, FILE_CURRENT);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at{};
    const std::uintmax_t where = offset + done;
    // The 64-bit offset is handed over in two halves: 0x100000005 becomes Offset 5 and OffsetHigh
    // 1.
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    // The handles opened here lack FILE_FLAG_OVERLAPPED, so this call waits for its bytes and
    // takes only the offset from the structure.
    if (!::ReadFile(h, buffer + done, want, &got, &at)) {
      const DWORD error = ::GetLastError();
      // A read that starts at the end of the file fails with this code; it ends the loop with no
      // error set.
      if (error != ERROR_HANDLE_EOF) ec = windows::error_of(error);
      break;
    }
    if (got == 0) break;
    done += got;
  }
  if (noted) ::SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
  return done;
}

std::error_code sync_to_disk(int fd) {
  // FlushFileBuffers needs a handle with write access, such as create_private_file gives; a
  // descriptor from open_for_reading is refused.
  return ::FlushFileBuffers(handle_of(fd)) ? std::error_code() : last_error();
}

std::error_code set_times(int fd, const FileTimes& times) {
  const FILETIME accessed = filetime_of(times.accessed_ns);
  const FILETIME modified = filetime_of(times.modified_ns);
  // The null argument leaves the creation time as it is.
  return ::SetFileTime(handle_of(fd), nullptr, &accessed, &modified) ? std::error_code() : last_error();
}

std::FILE* into_read_stream(UniqueFd& fd, std::error_code& ec) {
  // The descriptor is released only once the stream exists; otherwise a failure would leave the
  // file with no owner to close it.
  std::FILE* stream = ::_fdopen(fd.get(), "rb");
  if (stream == nullptr) {
    ec = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  ec.clear();
  fd.release();  // the stream owns it now
  return stream;
}

std::FILE* open_read_stream(const fs::path& path, std::error_code& ec) {
  // Opened this way rather than with fopen, so that the sharing mode above also holds for streams
  // and the file can be removed while it is read.
  UniqueFd fd = open_for_reading(path, ec);
  if (!fd) return nullptr;
  return into_read_stream(fd, ec);
}

std::error_code remove_file(const fs::path& path) {
  return ::DeleteFileW(path.c_str()) ? std::error_code() : last_error();
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  // MOVEFILE_COPY_ALLOWED is not given, so a move of a file to another volume fails instead of
  // turning into a copy.
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? std::error_code()
                                                                            : last_error();
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything has the name `to`.
  return ::MoveFileExW(from.c_str(), to.c_str(), 0) ? std::error_code() : last_error();
}

// Windows reports a full quota as a full disk.
bool means_disk_full(int error) { return error == ENOSPC || error == EFBIG; }

std::error_code copy_file_with_times(const fs::path& from, const fs::path& to) {
  FileFacts source;
  // The times are noted before the copy reads the source, which may move its access time.
  if (const std::error_code ec = facts_of(from, source)) return ec;
  // The copy keeps the source's attributes and takes the access list that its folder gives
  // new files.
  if (!::CopyFileW(from.c_str(), to.c_str(), TRUE)) return last_error();
  // Asks for the right to change attributes alone. That is granted even when the copy has taken
  // over a read-only attribute, which would refuse an opening for writing data.
  const UniqueHandle copy = open_entry(to, FILE_WRITE_ATTRIBUTES, 0);
  if (!copy) return last_error();
  const FILETIME accessed = filetime_of(source.times.accessed_ns);
  const FILETIME modified = filetime_of(source.times.modified_ns);
  return ::SetFileTime(copy.get(), nullptr, &accessed, &modified) ? std::error_code() : last_error();
}

}  // namespace kav::platform
