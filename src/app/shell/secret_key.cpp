#include "app/shell/secret_key.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <openssl/rand.h>

#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/platform/write_all.hpp"
#include "app/shell/unique_fd.hpp"
#include "base/hex.hpp"

namespace kav::shell {

namespace {

constexpr std::size_t KEY_BYTES = 32;
constexpr const char* KEY_FILE = "secret_key";

// The key bytes of a key file's text; throws when the file does not hold 64 hex digits.
std::string key_from_text(std::string text, const std::filesystem::path& file) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::optional<std::string> key = base::from_hex(text);
  if (!key || key->size() != KEY_BYTES) {
    throw std::runtime_error("the session key file " + platform::utf8_of(file) +
                             " is damaged; delete it and a new key will be made at the next start");
  }
  return *key;
}

std::string read_key_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the session key file " + platform::utf8_of(file));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return key_from_text(std::move(text), file);
}

// Makes a new key file (readable by the user only); false when the file exists already.
bool create_key_file(const std::filesystem::path& file, std::string& key) {
  std::error_code ec;
  UniqueFd fd = platform::create_private_file(file, ec);
  if (!fd) {
    if (ec == std::errc::file_exists) return false;
    throw std::system_error(ec, "cannot create the session key file " + platform::utf8_of(file));
  }
  std::array<unsigned char, KEY_BYTES> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    fd.reset();
    platform::remove_file(file);
    throw std::runtime_error("no random bytes for the session key");
  }
  const std::string text =
      base::to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) + "\n";
  if (const std::error_code e = platform::write_all(fd.get(), text.data(), text.size())) {
    fd.reset();
    platform::remove_file(file);
    throw std::system_error(e, "cannot write the session key file " + platform::utf8_of(file));
  }
  ec = platform::sync_to_disk(fd.get());
  if (!ec && fd.reset() != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) {
    fd.reset();
    platform::remove_file(file);
    throw std::system_error(ec, "cannot write the session key file " + platform::utf8_of(file));
  }
  key.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

std::string load_session_key(const std::filesystem::path& run_dir) {
  if (const char* env = std::getenv("KAV_SECRET_KEY"); env != nullptr && *env != '\0') return env;
  const std::filesystem::path file = run_dir / KEY_FILE;
  std::string key;
  if (create_key_file(file, key)) return key;
  return read_key_file(file);
}

}  // namespace kav::shell
