/*
 * Checks that messages survive the cookie unchanged, that altered or wrongly shaped cookies give
 * an empty list, and that a cookie is found by its exact name. Some cookies are put together by
 * hand from a payload and a signature computed here with OpenSSL, so the format is tested apart
 * from the encoder.
 */
#include "app/shell/messages.hpp"

#include <regex>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kav::shell {
namespace {

const std::string KEY = "0123456789abcdef0123456789abcdef";

TEST(SessionCookieTest, RoundTripKeepsOrderTextAndCategory) {
  const std::vector<Message> messages = {
      {"Institution name saved: \"A; B\", <C> \xE2\x82\xB9", "success"},
      {"Fixed folder cleared. Auto-ingest on load is now OFF.", "info", "settings"},
      {"", "danger"},
  };
  const std::string value = encode_session_cookie(messages, KEY);
  // Safe as a cookie value without quoting.
  EXPECT_TRUE(std::regex_match(value, std::regex("[A-Za-z0-9_.-]+"))) << value;
  EXPECT_EQ(decode_session_cookie(value, KEY), messages);
  EXPECT_TRUE(decode_session_cookie(encode_session_cookie({}, KEY), KEY).empty());
}

// Gives the HMAC-SHA256 as 64 lower-case hex digits, two for each of its 32 bytes. The message is
// the base64url payload as it stands in the cookie, not the JSON inside it.
std::string hmac_hex(const std::string& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &n);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", out[i]);
    hex += b;
  }
  return hex;
}

TEST(SessionCookieTest, ACookieOfTwoPartEntriesStillCarriesItsMessages) {
  // Written out by hand because the encoder always adds a section as a third part; the decoder
  // must fill in an empty one.
  const std::string payload = "W1siaGVsbG8iLCJzdWNjZXNzIl1d";  // [["hello","success"]]
  const std::vector<Message> expected = {{"hello", "success", ""}};
  EXPECT_EQ(decode_session_cookie(payload + "." + hmac_hex(KEY, payload), KEY), expected);
}

TEST(SessionCookieTest, ForgedTamperedOrMalformedCookiesCarryNoMessages) {
  const std::string good = encode_session_cookie({{"hello", "success"}}, KEY);
  const std::size_t dot = good.rfind('.');
  std::string payload_changed = good;
  // Choosing between two letters makes sure the character really changes, whatever it was before.
  payload_changed[0] = payload_changed[0] == 'A' ? 'B' : 'A';
  std::string signature_changed = good;
  signature_changed.back() = signature_changed.back() == '0' ? '1' : '0';
  // Signed with another key: what an attacker without the key can make.
  const std::string other_key = encode_session_cookie({{"forged", "danger"}}, "another key");
  // A correct signature over a payload that is no message list.
  const std::string junk_payload = "bm90IGpzb24";  // "not json"
  // This signature verifies, so it is the JSON parse that must refuse the payload; for [1,2] below
  // it is the check that entries are arrays.
  const std::string signed_junk = junk_payload + "." + hmac_hex(KEY, junk_payload);
  const std::string wrong_shape_payload = "WzEsMl0";  // [1,2]
  const std::string signed_wrong_shape = wrong_shape_payload + "." + hmac_hex(KEY, wrong_shape_payload);

  // The untouched cookie must decode first, or the empty results below would prove nothing.
  ASSERT_EQ(decode_session_cookie(good, KEY).size(), 1u);
  // The cut values cover a missing dot, an empty signature and one that is two digits short;
  // adding "00" makes it two digits too long.
  for (const std::string& value : {payload_changed, signature_changed, other_key, good.substr(0, dot),
                                   good.substr(0, dot + 1), good.substr(0, good.size() - 2), good + "00",
                                   std::string("."), std::string(""), signed_junk, signed_wrong_shape}) {
    EXPECT_TRUE(decode_session_cookie(value, KEY).empty()) << value;
  }
}

TEST(SessionCookieTest, CookieValueFindsTheNamedCookie) {
  EXPECT_EQ(cookie_value("a=1; kav_session=xyz; b=2", "kav_session"), "xyz");
  EXPECT_EQ(cookie_value("kav_session=\"q\"", "kav_session"), "q");
  EXPECT_EQ(cookie_value("kav_session_old=1;kav_session=2", "kav_session"), "2");
  // The name sought stands inside another cookie's value here, which must not count as a match.
  EXPECT_EQ(cookie_value("other=kav_session=3", "kav_session"), "");
  EXPECT_EQ(cookie_value("", "kav_session"), "");
}

}  // namespace
}  // namespace kav::shell
