/*
 * Carries out the file contract with plain POSIX calls. A failed call's errno is turned into an
 * error code before anything else can overwrite it, and opened descriptors leave in a UniqueFd
 * that closes them. Facts from a descriptor or a name go through one conversion, and times cross
 * between timespec and a single count of nanoseconds.
 */
#include "app/platform/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav::platform {

namespace fs = std::filesystem;

namespace {

// Reads errno as it stands now, so it must come straight after the call that failed.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

constexpr std::int64_t kNanos = 1'000'000'000;

std::int64_t nanos_of(const struct timespec& t) { return std::int64_t{t.tv_sec} * kNanos + t.tv_nsec; }

// Division rounds toward zero, so a moment before 1970 leaves a negative remainder, which tv_nsec
// may not hold. One second is borrowed then: -1 ns gives 0 s and -1 ns first, then -1 s and
// 999'999'999 ns.
struct timespec timespec_of(std::int64_t ns) {
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(ns / kNanos);
  t.tv_nsec = static_cast<long>(ns % kNanos);
  if (t.tv_nsec < 0) {
    t.tv_nsec += kNanos;
    --t.tv_sec;
  }
  return t;
}

void fill(const struct stat& st, FileFacts& facts) {
  facts.regular = S_ISREG(st.st_mode);
  facts.folder = S_ISDIR(st.st_mode);
  facts.size = static_cast<std::uintmax_t>(st.st_size);
  facts.owned_by_user = st.st_uid == ::geteuid();
  // The mask keeps the group's and the others' bits: 0600 leaves 0 and passes, 0640 leaves 040 and
  // does not.
  facts.user_only = (st.st_mode & 077) == 0;
  facts.times.accessed_ns = nanos_of(st.st_atim);
  facts.times.modified_ns = nanos_of(st.st_mtim);
}

}  // namespace

int close_descriptor(int fd) { return ::close(fd); }

UniqueFd open_for_reading(const fs::path& path, std::error_code& ec, ReadOptions options) {
  int flags = O_RDONLY | O_CLOEXEC;
  // O_NOFOLLOW looks at the last part of the path alone; links among the folders before it are
  // still followed.
  if (!options.follow_links) flags |= O_NOFOLLOW;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It has no
  // effect on the reads of a regular file.
  if (options.never_wait) flags |= O_NONBLOCK | O_NOCTTY;
  UniqueFd fd(::open(path.c_str(), flags));
  ec = fd ? std::error_code() : last_error();
  return fd;
}

UniqueFd create_private_file(const fs::path& path, std::error_code& ec) {
  // O_EXCL makes the check for an existing name and the creation one step, so no other process can
  // slip a file in between. The umask can only take bits away from 0600.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  ec = fd ? std::error_code() : last_error();
  return fd;
}

std::error_code facts_of(int fd, FileFacts& facts) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  fill(st, facts);
  return {};
}

std::error_code facts_of(const fs::path& path, FileFacts& facts) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  fill(st, facts);
  return {};
}

bool entry_exists(const fs::path& path, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  // lstat looks at the link itself, so a link whose target is gone still counts as an entry.
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) ec = last_error();
  return false;
}

std::size_t read_some(int fd, char* buffer, std::size_t n, std::error_code& ec) {
  ec.clear();
  for (;;) {
    const ssize_t got = ::read(fd, buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    // An interrupted read has taken no bytes, so the same call can simply be repeated.
    if (errno == EINTR) continue;
    ec = last_error();
    return 0;
  }
}

std::size_t read_at(int fd, std::uintmax_t offset, char* buffer, std::size_t n, std::error_code& ec) {
  ec.clear();
  std::size_t done = 0;
  // One pread may give less than was asked. With n = 16 and 10 bytes received, the next round asks
  // for 6 bytes at offset + 10. After a failure the count of bytes already read is returned along
  // with the error.
  while (done < n) {
    const ssize_t got = ::pread(fd, buffer + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      return done;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::error_code sync_to_disk(int fd) { return ::fsync(fd) == 0 ? std::error_code() : last_error(); }

std::error_code set_times(int fd, const FileTimes& times) {
  // futimens expects the access time first and the modification time second.
  const struct timespec both[2] = {timespec_of(times.accessed_ns), timespec_of(times.modified_ns)};
  return ::futimens(fd, both) == 0 ? std::error_code() : last_error();
}

std::FILE* into_read_stream(UniqueFd& fd, std::error_code& ec) {
  std::FILE* stream = ::fdopen(fd.get(), "rb");
  if (stream == nullptr) {
    ec = last_error();
    return nullptr;
  }
  ec.clear();
  fd.release();  // the stream owns it now
  return stream;
}

std::FILE* open_read_stream(const fs::path& path, std::error_code& ec) {
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  ec = stream ? std::error_code() : last_error();
  return stream;
}

std::error_code remove_file(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These errors say that the flag is not supported here. Other errors, EEXIST among them, are the
  // real answer and must not reach the second attempt.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return last_error();
  // A file system without an atomic no-replace rename: a hard link does the same.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  ::unlink(from.c_str());
  return {};
}

bool means_disk_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

std::error_code copy_file_with_times(const fs::path& from, const fs::path& to) {
  struct stat st {};
  // The times are taken before the copy, because reading the source may move its access time.
  if (::stat(from.c_str(), &st) != 0) return last_error();
  std::error_code ec;
  // A false result without an error still means that nothing was copied, so it is turned into an
  // error here.
  if (!fs::copy_file(from, to, fs::copy_options::none, ec))
    return ec ? ec : std::make_error_code(std::errc::file_exists);
  // Set after the contents are written, since writing would move the modification time again.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return last_error();
  return {};
}

}  // namespace kav::platform
