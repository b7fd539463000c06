/*
 * Checks the header parsing against a table of values, and the compression by unpacking its result
 * with zlib itself.
 */
#include "app/shell/gzip.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

namespace kav::shell {
namespace {

std::string gunzip(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // One inflate call has to hold the whole output, so an unpacked text must fit in this 1 MiB; the
  // 1,000-row page below is about 39 KB.
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

TEST(Gzip, AcceptEncodingValues) {
  struct Case {
    const char* header;
    bool gzip;
  };
  // "gzipper" shows that the whole token is compared, not its start, and "q=0.000" that a zero may
  // have decimals.
  const Case cases[] = {
      {"gzip, deflate", true},
      {"deflate, GZIP;q=0.5", true},
      {"br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"*", true},
      {"identity, *;q=0", false},
      {"", false},
      {"x-gzip", true},
      {"gzipper", false},
  };
  for (const Case& c : cases) EXPECT_EQ(accepts_gzip(c.header), c.gzip) << c.header;
}

TEST(Gzip, CompressesWhatReadsBackTheSame) {
  std::string page;
  for (int i = 0; i < 1000; ++i) page += "<tr><td>voucher-" + std::to_string(i) + ".pdf<td>\u20B91,234.50\n";
  const auto packed = gzip_compress(page);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), page.size() / 4);
  EXPECT_EQ(gunzip(*packed), page);
  // Empty input still gives a complete gzip stream, which unpacks to nothing.
  EXPECT_EQ(gunzip(*gzip_compress("")), "");
}

}  // namespace
}  // namespace kav::shell
