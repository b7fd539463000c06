#include "app/shell/secret_key.hpp"

#include "app/shell/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

namespace kav::shell {

namespace {

constexpr std::size_t KEY_BYTES = 32;
constexpr const char* KEY_FILE = "secret_key";

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(HEX[bytes[i] >> 4]);
    out.push_back(HEX[bytes[i] & 0x0F]);
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key bytes of a key file's text; throws when the file does not hold 64 hex digits.
std::string key_from_text(std::string text, const std::filesystem::path& file) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::string key;
  if (text.size() == KEY_BYTES * 2) {
    for (std::size_t i = 0; i < text.size(); i += 2) {
      const int hi = hex_digit(text[i]);
      const int lo = hex_digit(text[i + 1]);
      if (hi < 0 || lo < 0) break;
      key.push_back(static_cast<char>(hi * 16 + lo));
    }
  }
  if (key.size() != KEY_BYTES) {
    throw std::runtime_error("the session key file " + file.string() +
                             " is damaged; delete it and a new key will be made at the next start");
  }
  return key;
}

std::string read_key_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the session key file " + file.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return key_from_text(std::move(text), file);
}

// Makes a new key file (readable by the user only); false when the file exists already.
bool create_key_file(const std::filesystem::path& file, std::string& key) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(),
                            "cannot create the session key file " + file.string());
  }
  std::array<unsigned char, KEY_BYTES> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    ::unlink(file.c_str());
    throw std::runtime_error("no random bytes for the session key");
  }
  const std::string text = to_hex(bytes.data(), bytes.size()) + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::unlink(file.c_str());
      throw std::system_error(err, std::generic_category(),
                              "cannot write the session key file " + file.string());
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || fd.reset() != 0) {
    const int err = errno;
    ::unlink(file.c_str());
    throw std::system_error(err, std::generic_category(),
                            "cannot write the session key file " + file.string());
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
