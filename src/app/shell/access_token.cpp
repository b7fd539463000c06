/*
 * Reads the access token of a run directory or makes a new one. load_access_token first tries the
 * existing file; if that yields nothing usable, it draws random bytes, writes them to a temporary
 * file and renames that into place. Where no file was seen, the rename refuses to overwrite, so
 * that of several programs starting together one wins and the others read its token on their next
 * attempt.
 */
#include "app/shell/access_token.hpp"

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <openssl/rand.h>

#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/platform/process_environment.hpp"
#include "app/platform/write_all.hpp"
#include "app/shell/unique_fd.hpp"
#include "base/base64url.hpp"

namespace kav::shell {

namespace fs = std::filesystem;

namespace {

// 32 bytes are 256 bits, at 6 bits a character 43 characters. This must agree with
// ACCESS_TOKEN_CHARS, or the next start would reject the file just written.
constexpr std::size_t TOKEN_BYTES = 32;

[[noreturn]] void fail(std::error_code ec, const std::string& what, const fs::path& file) {
  throw std::system_error(ec, what + " " + platform::utf8_of(file));
}

std::string new_token() {
  std::array<unsigned char, TOKEN_BYTES> bytes{};
  // Any result but 1 has to stop here: the buffer starts as zeros and would give a predictable
  // token.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes for the access token");
  return base::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The token in `file` when it is a private regular file of this user holding one; "" when it
// is missing or must be replaced.
std::string read_private_token(const fs::path& file) {
  std::error_code ec;
  UniqueFd fd = platform::open_for_reading(file, ec, {.follow_links = false, .never_wait = true});
  if (!fd) {
    // A missing file or a link leads to a new token. Other errors are thrown, so a file that
    // merely cannot be opened is not overwritten.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::too_many_symbolic_link_levels)
      return {};
    fail(ec, "cannot read the access token file", file);
  }
  platform::FileFacts facts;
  // The facts come from the open descriptor, not the path, so they describe the very file that is
  // read below even if the name is changed meanwhile.
  if (const std::error_code e = platform::facts_of(fd.get(), facts))
    fail(e, "cannot read the access token file", file);
  if (!facts.regular || !facts.owned_by_user || !facts.user_only) return {};
  // Room for 43 characters, CR, LF and one more. A longer file fills all 46 bytes, keeps at least
  // 44 after the line break is cut, and so fails the length check.
  std::array<char, ACCESS_TOKEN_CHARS + 3> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    const std::size_t n = platform::read_some(fd.get(), buf.data() + got, buf.size() - got, ec);
    if (ec) fail(ec, "cannot read the access token file", file);
    if (n == 0) break;
    got += n;
  }
  std::string text(buf.data(), got);
  // LF goes before CR so that "\r\n" is removed whole; a second line break stays and makes the
  // text invalid.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return is_well_formed_token(text) ? text : std::string();
}

// Writes `token` to a fresh private file beside `file`, then puts it in place: only where
// no file is (another start may have made one meanwhile: false) or, with `replace`, over
// whatever lies there.
bool install_token(const fs::path& file, const std::string& token, bool replace) {
  // The same folder keeps the rename within one file system, and the process id keeps simultaneous
  // starts off each other's temporary file.
  const fs::path temp =
      file.parent_path() / platform::path_from_utf8(platform::utf8_of(file.filename()) + ".new-" +
                                                    std::to_string(platform::process_id()));
  platform::remove_file(temp);
  std::error_code ec;
  UniqueFd fd = platform::create_private_file(temp, ec);
  if (!fd) fail(ec, "cannot write the access token file", temp);
  if (const std::error_code e = platform::write_all(fd.get(), token.data(), token.size())) {
    platform::remove_file(temp);
    fail(e, "cannot write the access token file", temp);
  }
  // The content is synced and the file closed before the rename, so the final name never stands
  // for unwritten data. Closing can report a write error as well, hence its check.
  ec = platform::sync_to_disk(fd.get());
  if (!ec && fd.reset() != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) {
    platform::remove_file(temp);
    fail(ec, "cannot write the access token file", temp);
  }
  if (replace) {
    if (const std::error_code e = platform::rename_replacing(temp, file)) {
      platform::remove_file(temp);
      fail(e, "cannot replace the access token file", file);
    }
    return true;
  }
  const std::error_code e = platform::rename_no_replace(temp, file);
  if (e) platform::remove_file(temp);
  // file_exists is no failure: another start was quicker, and the caller gets false.
  if (e && e != std::errc::file_exists) fail(e, "cannot write the access token file", file);
  return !e;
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
    // Looks at the link itself, so a dangling link counts as present and is replaced.
    const bool present = fs::symlink_status(file, ec).type() != fs::file_type::not_found;
    std::string token = new_token();
    // With present set this returns true or throws; only a lost race leads to another attempt.
    if (install_token(file, token, present)) return token;
    // Another start made the file a moment ago: its token is the one to use.
  }
  throw std::runtime_error("the access token file " + platform::utf8_of(file) + " keeps changing");
}

}  // namespace kav::shell
