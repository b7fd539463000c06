#include "app/shell/access_token.hpp"

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/platform/write_all.hpp"
#include "app/shell/unique_fd.hpp"
#include "base/base64url.hpp"

namespace kav::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t TOKEN_BYTES = 32;

[[noreturn]] void fail(const std::string& what, const fs::path& file) {
  throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

std::string new_token() {
  std::array<unsigned char, TOKEN_BYTES> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes for the access token");
  return base::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The token in `file` when it is a private regular file of this user holding one; "" when it
// is missing or must be replaced.
std::string read_private_token(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ELOOP) return {};
    fail("cannot read the access token file", file);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("cannot read the access token file", file);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return {};
  std::array<char, ACCESS_TOKEN_CHARS + 3> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read the access token file", file);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string text(buf.data(), got);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return is_well_formed_token(text) ? text : std::string();
}

// Writes `token` to a fresh private file beside `file`, then puts it in place: only where
// no file is (another start may have made one meanwhile: false) or, with `replace`, over
// whatever lies there.
bool install_token(const fs::path& file, const std::string& token, bool replace) {
  const fs::path temp =
      file.parent_path() / (file.filename().string() + ".new-" + std::to_string(::getpid()));
  ::unlink(temp.c_str());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) fail("cannot write the access token file", temp);
  if (const std::error_code e = platform::write_all(fd.get(), token.data(), token.size())) {
    ::unlink(temp.c_str());
    errno = e.value();
    fail("cannot write the access token file", temp);
  }
  if (::fsync(fd.get()) != 0 || fd.reset() != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    fail("cannot write the access token file", temp);
  }
  if (replace) {
    if (::rename(temp.c_str(), file.c_str()) != 0) {
      const int err = errno;
      ::unlink(temp.c_str());
      errno = err;
      fail("cannot replace the access token file", file);
    }
    return true;
  }
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
  const int err = errno;
  ::unlink(temp.c_str());
  if (!linked && err != EEXIST) {
    errno = err;
    fail("cannot write the access token file", file);
  }
  return linked;
}

}  // namespace

bool is_well_formed_token(std::string_view text) {
  if (text.size() != ACCESS_TOKEN_CHARS) return false;
  for (char c : text) {
    if (!base::is_base64url_char(c)) return false;
  }
  return true;
}

std::string load_access_token(const fs::path& run_dir) {
  const fs::path file = run_dir / ACCESS_TOKEN_FILE;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (std::string token = read_private_token(file); !token.empty()) return token;
    std::error_code ec;
    const bool present = fs::symlink_status(file, ec).type() != fs::file_type::not_found;
    std::string token = new_token();
    if (install_token(file, token, present)) return token;
    // Another start made the file a moment ago: its token is the one to use.
  }
  throw std::runtime_error("the access token file " + file.string() + " keeps changing");
}

}  // namespace kav::shell
