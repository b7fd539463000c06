/*
 * Decides from an Accept-Encoding value whether a gzip answer is welcome, and packs a whole buffer
 * into one gzip stream. The header is cut at commas into codings and each coding's parameters at
 * semicolons, the pieces being views into the caller's text. Compression is one deflate call into
 * a buffer sized beforehand, so there is no output loop, and a destructor releases zlib's state on
 * every return path.
 */
#include "app/shell/gzip.hpp"

#include <zlib.h>

#include "base/ascii.hpp"

namespace kav::shell {

namespace {

// One deflate stream, ended whatever happens.
class Deflater {
 public:
  Deflater() {
    // 15 window bits plus 16: a gzip header and trailer around the deflate data.
    ok_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  // A copied z_stream would point at the same zlib state, which may be ended only once.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The q of a coding's parameters ("q=0.5"); 1 when there is none, 0 for "q=0", "q=0.0" ...
bool q_is_zero(std::string_view parameters) {
  std::size_t at = 0;
  // With <= an empty text still gives one empty piece; the loop ends because at becomes size + 1
  // after the last piece.
  while (at <= parameters.size()) {
    std::size_t end = parameters.find(';', at);
    if (end == std::string_view::npos) end = parameters.size();
    const std::string_view p = trimmed(parameters.substr(at, end - at));
    // Blanks around the equals sign are allowed: "q = 0.00" leaves the value "0.00", made of zeros
    // and a dot alone, so it counts as zero, while "0.5" does not because of its 5.
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && trimmed(p.substr(1)).starts_with('=')) {
      const std::string_view value = trimmed(trimmed(p.substr(1)).substr(1));
      return !value.empty() && value.find_first_not_of("0.") == std::string_view::npos;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  std::size_t at = 0;
  while (at <= accept_encoding.size()) {
    std::size_t end = accept_encoding.find(',', at);
    if (end == std::string_view::npos) end = accept_encoding.size();
    const std::string_view item = accept_encoding.substr(at, end - at);
    const std::size_t semicolon = item.find(';');
    const std::string coding = base::to_lower_ascii(trimmed(item.substr(0, semicolon)));
    const std::string_view parameters =
        semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1);
    if ((coding == "gzip" || coding == "x-gzip" || coding == "*") && !q_is_zero(parameters)) return true;
    at = end + 1;
  }
  return false;
}

std::optional<std::string> gzip_compress(std::string_view data) {
  Deflater deflater;
  if (!deflater.ok()) return std::nullopt;
  z_stream& z = deflater.stream();
  std::string out;
  // deflateBound gives the largest size this stream can need, so a single Z_FINISH call can reach
  // Z_STREAM_END; the string is cut to total_out afterwards.
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  out.resize(z.total_out);
  return out;
}

}  // namespace kav::shell
