/*
 * Tests the streaming parser through parse(), which cuts a body into pieces of a chosen size,
 * feeds them in order and collects the parts with their joined data. The tests cover independence
 * from piece size, the reading of the disposition, malformed or unfinished bodies, and the
 * extraction of the boundary. Accepted and complete are checked apart, since a body that merely
 * stops early is accepted but not complete.
 */
#include "app/shell/multipart_parser.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kav::shell {
namespace {

// One part as the callbacks reported it; the defaulted comparison lets whole vectors of parts be
// compared at once.
struct Seen {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
  bool operator==(const Seen&) const = default;
};

struct Outcome {
  std::vector<Seen> parts;
  bool accepted = false;  // every piece was taken
  bool complete = false;
};

// Feeds `body` in pieces of `piece` bytes and records what comes out.
Outcome parse(const std::string& body, std::size_t piece, const std::string& boundary = "XyZ") {
  Outcome out;
  MultipartParser parser(
      boundary,
      [&](const PartHead& head) {
        out.parts.push_back({head.name, head.filename, head.content_type, ""});
        return true;
      },
      [&](const char* data, std::size_t n) {
        // Data before any part head would break the callback order; the test below it keeps back()
        // off an empty vector.
        EXPECT_FALSE(out.parts.empty());
        // The data may come in several calls, so it is joined before comparing.
        if (!out.parts.empty()) out.parts.back().data.append(data, n);
        return true;
      });
  out.accepted = true;
  // Stops at the first refused piece; the last piece may be shorter than the others.
  for (std::size_t at = 0; at < body.size() && out.accepted; at += piece)
    out.accepted = parser.feed(body.data() + at, std::min(piece, body.size() - at));
  out.complete = parser.complete();
  return out;
}

// The first part's text holds near misses of the delimiter (`--XyY`, `-XyZ`, `--Xy`), which must
// come out as data even when a piece ends inside them.
TEST(MultipartParser, PartsComeOutTheSameWhateverPiecesTheBodyArrivesIn) {
  const std::string body =
      "preamble to drop\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "line one\r\n--XyY\r\n-XyZ\r\n--Xy\r\n"
      "--XyZ  \t\r\n"  // blanks may follow a delimiter
      "Content-Disposition: form-data; name=\"files\"; filename=\"\"\r\n"
      "\r\n"
      "\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"files\"; filename=\"C:\\dir\\a b.pdf\"\r\n"
      "Content-Type: application/pdf\r\n"
      "\r\n"
      "%PDF-1.4\r\n\r\n--\r\n"
      "--XyZ\r\n"
      "\r\n"
      "no head at all\r\n"
      "--XyZ--\r\n"
      "epilogue to drop\r\n--XyZ\r\n";
  // The line break right before each delimiter is missing from the data here, because it belongs
  // to the delimiter.
  const std::vector<Seen> expected = {
      {"note", std::nullopt, "text/plain", "line one\r\n--XyY\r\n-XyZ\r\n--Xy"},
      {"files", "", "", ""},
      {"files", "C:\\dir\\a b.pdf", "application/pdf", "%PDF-1.4\r\n\r\n--"},
      {"", std::nullopt, "", "no head at all"},
  };
  // Pieces of one byte put a break at each position; the last round feeds the whole body at once.
  for (std::size_t piece = 1; piece <= body.size(); ++piece) {
    const Outcome out = parse(body, piece);
    EXPECT_TRUE(out.accepted) << piece;
    EXPECT_TRUE(out.complete) << piece;
    EXPECT_EQ(out.parts, expected) << "pieces of " << piece;
  }
  // The body may open with its first delimiter.
  const Outcome bare = parse(body.substr(body.find("--XyZ")), 7);
  // The first 7 bytes are `--XyZ` and its line end, which match only because the parser's buffer
  // starts out holding a line break.
  EXPECT_TRUE(bare.complete);
  EXPECT_EQ(bare.parts, expected);
}

TEST(MultipartParser, TheDispositionDecidesNameAndFile) {
  struct Case {
    std::string head;
    std::string name;
    std::optional<std::string> filename;
  };
  // The cases cover letter case, unquoted values, a ';' inside quotes, `filename*` winning over
  // `filename`, the first of two names, a folded line, a missing disposition and an unclosed
  // quote.
  const Case cases[] = {
      {"Content-Disposition: form-data; name=\"a\"", "a", std::nullopt},
      {"Content-Disposition: form-data; name=\"a\"; filename=\"\"", "a", ""},
      {"content-disposition: FORM-DATA; FILENAME=\"x.pdf\"; NAME=\"a\"", "a", "x.pdf"},
      {"Content-Disposition: form-data;name=a;filename=x.pdf", "a", "x.pdf"},
      {"Content-Disposition: form-data; name=\"a;b\"; filename=\"c;d.pdf\"", "a;b", "c;d.pdf"},
      {"Content-Disposition: form-data; name=\"a\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf", "a",
       "r\u00E9sum\u00E9.pdf"},
      {"Content-Disposition: form-data; name=\"a\"; filename=\"plain.pdf\"; filename*=UTF-8''ext.pdf", "a",
       "ext.pdf"},
      {"Content-Disposition: form-data; name=\"first\"; name=\"second\"", "first", std::nullopt},
      {"Content-Disposition: form-data;\r\n name=\"folded\"", "folded", std::nullopt},
      {"Content-Type: text/plain", "", std::nullopt},
      {"Content-Disposition: form-data; name=\"cut", "cut", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each of these bodies is shorter than 1000 bytes and goes in as one piece. The closing
    // delimiter needs no line end after it.
    const Outcome out = parse("--XyZ\r\n" + c.head + "\r\n\r\nv\r\n--XyZ--", 1000);
    ASSERT_TRUE(out.complete) << c.head;
    // Must stop the test on failure, since the lines below index the first part.
    ASSERT_EQ(out.parts.size(), 1u) << c.head;
    EXPECT_EQ(out.parts[0].name, c.name) << c.head;
    EXPECT_EQ(out.parts[0].filename, c.filename) << c.head;
    EXPECT_EQ(out.parts[0].data, "v") << c.head;
  }
}

TEST(MultipartParser, MalformedOrUnfinishedBodiesAreNotComplete) {
  // Stops after the data with no delimiter behind it, so that each use can add its own ending.
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue";
  struct Case {
    const char* what;
    std::string body;
    bool accepted;
  };
  // The last head is refused for its size: `X-Long: ` and the filler make MAX_PART_HEAD_BYTES + 18
  // bytes with no blank line, beyond the 4 spare bytes allowed.
  const Case cases[] = {
      {"no closing delimiter", part, true},
      {"only a preamble", "just text\r\n", true},
      {"cut inside a head", "--XyZ\r\nContent-Disposition: form-da", true},
      {"a delimiter followed by other text", part + "\r\n--XyZ!\r\n", false},
      {"a delimiter whose line does not end", "--XyZ Content-Disposition: form-data\r\n", false},
      {"a head that never ends", "--XyZ\r\nX-Long: " + std::string(MAX_PART_HEAD_BYTES + 10, 'h'), false},
  };
  for (const Case& c : cases) {
    // An error must be found whether its bytes come singly or all together.
    for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, c.body.size()}) {
      const Outcome out = parse(c.body, piece);
      EXPECT_EQ(out.accepted, c.accepted) << c.what << ", pieces of " << piece;
      EXPECT_FALSE(out.complete) << c.what;
    }
  }
  // A refusal by a callback stops the parser.
  int parts = 0;
  // Accepts the first part (1 < 2) and refuses the second (2 < 2 is false).
  MultipartParser refusing(
      "XyZ", [&](const PartHead&) { return ++parts < 2; }, [](const char*, std::size_t) { return true; });
  const std::string two = part + "\r\n" + part + "\r\n--XyZ--";
  EXPECT_FALSE(refusing.feed(two.data(), two.size()));
  // A failed parser refuses further input without calling back, so the count below stays at 2.
  EXPECT_FALSE(refusing.feed("x", 1));
  EXPECT_EQ(parts, 2);
}

TEST(MultipartParser, BoundaryOfAContentType) {
  // Quotes keep the blank and ';' in `a b;c`, and the dashes of `--x--` belong to the boundary
  // itself. The 71 characters are one more than allowed.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"multipart/form-data; boundary=XyZ", "XyZ"},
      {"Multipart/Form-Data;BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/form-data; charset=utf-8; boundary=--x--", "--x--"},
      {"  multipart/form-data ; boundary=x", "x"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
      {"multipart/mixed; boundary=x", std::nullopt},
      {"application/x-www-form-urlencoded", std::nullopt},
  };
  for (const auto& [type, boundary] : cases) EXPECT_EQ(multipart_boundary(type), boundary) << type;
  EXPECT_TRUE(is_multipart_form_data("MULTIPART/FORM-DATA"));
  // The whole media type has to match, not just its beginning.
  EXPECT_FALSE(is_multipart_form_data("multipart/form-datax; boundary=x"));
}

}  // namespace
}  // namespace kav::shell
