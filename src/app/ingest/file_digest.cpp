/*
 * Computes SHA-256 digests of files and streams through OpenSSL's EVP interface, one buffer of
 * DIGEST_PIECE_BYTES at a time. Both functions feed a Sha256 object, which owns the context, and
 * throw std::runtime_error on failure instead of returning a partial digest.
 */
#include "app/ingest/file_digest.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "app/platform/files.hpp"
#include "base/hex.hpp"

namespace kav::ingest {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One use per object: any number of update() calls, then hex() once, as it finalises the context.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }
  void update(const void* data, std::size_t n) {
    if (n > 0 && EVP_DigestUpdate(ctx_.get(), data, n) != 1) throw std::runtime_error("SHA-256 failed");
  }
  std::string hex() {
    // Sized for the longest digest OpenSSL has; `len` receives the real length, 32 bytes here.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) throw std::runtime_error("SHA-256 failed");
    return base::to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

}  // namespace

std::string sha256_for_file_path(const std::filesystem::path& file_path) {
  std::error_code ec;
  platform::UniqueFd fd = platform::open_for_reading(file_path, ec);
  if (!fd) throw std::runtime_error("cannot open file: " + ec.message());
  Sha256 sha;
  std::vector<char> piece(DIGEST_PIECE_BYTES);
  for (;;) {
    const std::size_t n = platform::read_some(fd.get(), piece.data(), piece.size(), ec);
    // Checked before n == 0, so a failed read cannot pass for the end.
    if (ec) throw std::runtime_error("cannot read file: " + ec.message());
    if (n == 0) break;
    sha.update(piece.data(), n);
  }
  return sha.hex();
}

std::string sha256_for_stream(std::istream& stream) {
  // tellg() gives -1 on a stream in a failed state, such as one already read to its end.
  stream.clear();
  const std::istream::pos_type noted = stream.tellg();
  const bool have_position = noted != std::istream::pos_type(-1);
  stream.clear();
  stream.seekg(0);
  Sha256 sha;
  std::vector<char> piece(DIGEST_PIECE_BYTES);
  bool failed = false;
  while (stream) {
    stream.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::streamsize n = stream.gcount();
    if (n > 0) sha.update(piece.data(), static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  // Noted before clear(), which wipes the bad state.
  if (stream.bad()) failed = true;
  stream.clear();
  stream.seekg(have_position ? noted : std::istream::pos_type(0));
  stream.clear();
  if (failed) throw std::runtime_error("cannot read the uploaded file");
  return sha.hex();
}

}  // namespace kav::ingest
