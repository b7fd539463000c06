/*
 * Checks the PCRE2 wrapper through its public calls: group capture and byte offsets, Unicode
 * classes, whole-subject matching, malformed input and use by several threads at once. Each test
 * compiles its own patterns, so no state passes from one test to the next.
 */
#include "app/normalise/regex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace kav::normalise {
namespace {

TEST(Regex, LeftmostMatchWithGroupsAndOffsets) {
  // On "xxbyy" the second alternative matches, so groups 1 and 3 stay unset, yet the list still
  // has three entries. An unset group at the end is not dropped, so callers can index by group
  // number less one.
  Regex re(R"((a)|(b)(c)?)");
  auto m = re.search("xxbyy");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, 2u);
  EXPECT_EQ(m->end, 3u);
  ASSERT_EQ(m->groups.size(), 3u);
  EXPECT_FALSE(m->groups[0]);
  EXPECT_EQ(m->groups[1], "b");
  EXPECT_FALSE(m->groups[2]);

  auto later = re.search("ab", 1);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->start, 1u);
  // An offset past the end of the two-byte subject gives no match rather than an exception.
  EXPECT_FALSE(re.search("ab", 3));
  EXPECT_FALSE(re.search("xyz"));
}

TEST(Regex, UnicodeClassesAndCaseless) {
  Regex space(R"(a\sb)");
  EXPECT_TRUE(space.search("a\u3000b"));
  Regex digit(R"(^\d+$)");
  EXPECT_TRUE(digit.search("\u0967\u0968"));
  Regex word(R"(\b(drug)\b)", true);
  // The hyphens are not word characters, so \b holds on both sides of DRUG.
  EXPECT_TRUE(word.search("x-DRUG-y"));
  EXPECT_FALSE(word.search("\u00e9drug"));  // é is a word character
  EXPECT_FALSE(word.search("drugs"));
  Regex plain("drug");
  EXPECT_FALSE(plain.search("DRUG"));
}

TEST(Regex, FullMatchNeedsTheWholeSubject) {
  Regex re(R"(FY\s*(\d{4}))");
  EXPECT_TRUE(re.full_match("FY 2024"));
  EXPECT_FALSE(re.full_match("FY 2024 "));
  EXPECT_FALSE(re.full_match(" FY 2024"));
  Regex alt("a|ab");  // the first alternative alone cannot cover "ab"
  EXPECT_TRUE(alt.full_match("ab"));
}

TEST(Regex, BadInput) {
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
  Regex re("b");
  // The literal is split because a hex escape takes every hex digit that follows: "\xffb" would be
  // read as one escape.
  EXPECT_FALSE(
      re.search("a\xff"
                "b"));
  EXPECT_FALSE(re.full_match("\xff"));
  EXPECT_FALSE(re.search("\u00e9b", 1));  // offset inside a character
}

TEST(Regex, SharedAcrossThreads) {
  static const Regex re(R"(issue\s*no\.?\s*(\d+))", true);
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // The numbers of two threads never overlap (thread 3 searches for 30000 to 31999), so
        // match data leaking between threads would show up as a wrong group.
        std::string s = "Issue No. " + std::to_string(t * 10000 + i);
        auto m = re.search(s);
        // Each thread counts in its own element, and the counts are read only after the joins, so
        // no lock is needed.
        if (m && m->groups[0] == std::to_string(t * 10000 + i)) ++ok[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 2000);
}

}  // namespace
}  // namespace kav::normalise
