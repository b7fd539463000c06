/*
 * Checks the gate against near misses of one fixed token, through direct comparison, Cookie values
 * and Authorization values, and checks how a token link's address is rewritten. Each table is run
 * in a loop that prints the failing input, so a new case needs only a new row.
 */
#include "app/shell/access_gate.hpp"

#include <gtest/gtest.h>

namespace kav::shell {
namespace {

const std::string TOKEN = "Zm9vYmFyYmF6cXV4MDEyMzQ1Njc4OWFiY2RlZmdoaWo";  // 43 characters

TEST(AccessGate, OnlyTheTokenItselfMatches) {
  const AccessGate gate(TOKEN);
  EXPECT_TRUE(gate.matches(TOKEN));
  std::string one_changed = TOKEN;
  one_changed.back() = 'k';
  std::string upper = TOKEN;
  // The token starts with 'Z', so this copy differs in case alone.
  upper[0] = 'z';
  // One character short, one too many, a leading space and a trailing NUL must all fail, since
  // matches() itself trims nothing.
  for (const std::string& wrong : {std::string(), TOKEN.substr(0, 42), TOKEN + "x", one_changed, upper,
                                   std::string(43, 'A'), " " + TOKEN, TOKEN + std::string(1, '\0')}) {
    EXPECT_FALSE(gate.matches(wrong)) << wrong;
  }
  EXPECT_THROW(AccessGate("short"), std::invalid_argument);
}

TEST(AccessGate, CookieAndBearerForms) {
  const AccessGate gate(TOKEN);
  const std::string c = ACCESS_COOKIE;
  // Also used for the bearer table below, where the cookie field holds an Authorization value.
  struct Case {
    std::string cookie;
    bool admitted;
  };
  const Case cookies[] = {
      {c + "=" + TOKEN, true},
      {"a=1; " + c + "=" + TOKEN + "; b=2", true},
      {c + "=\"" + TOKEN + "\"", true},
      {c + "=wrong; " + c + "=" + TOKEN, true},  // another program's cookie of the same name first
      {c + "=" + TOKEN.substr(1), false},
      {"x" + c + "=" + TOKEN, false},
      {c + "_old=" + TOKEN, false},
      {TOKEN, false},
      {"", false},
  };
  for (const Case& k : cookies) EXPECT_EQ(gate.cookie_admits(k.cookie), k.admitted) << k.cookie;

  // Extra blanks around the token are accepted, but the scheme must be followed by at least one
  // space and then the exact token.
  const Case bearers[] = {
      {"Bearer " + TOKEN, true},
      {"bearer " + TOKEN, true},
      {"BEARER   " + TOKEN + " ", true},
      {"Bearer " + TOKEN + "x", false},
      {"Bearer", false},
      {"Basic " + TOKEN, false},
      {"Bearer" + TOKEN, false},
      {TOKEN, false},
      {"Bearer  ", false},
  };
  for (const Case& b : bearers) EXPECT_EQ(gate.bearer_admits(b.cookie), b.admitted) << b.cookie;
}

TEST(AccessGate, TheTokenLinkLeadsToTheSameLocalAddressWithoutTheToken) {
  // Expected addresses keep the remaining parameters in their order and encoding; "%20" stays as
  // it is, while "tokens" survives because only the whole name counts.
  const std::pair<std::string, std::string> cases[] = {
      {"/?token=abc", "/"},
      {"/?a=1&token=abc&b=2", "/?a=1&b=2"},
      {"/x?%74oken=abc&tokens=2", "/x?tokens=2"},  // the name as decoded counts
      {"/?token", "/"},
      {"/?a=%20b&&token=1", "/?a=%20b"},
      {"//other.example/?token=1", "/"},
      {"/\\other.example/?token=1", "/"},
      {"other?token=1", "/"},
  };
  for (const auto& [target, location] : cases) EXPECT_EQ(without_token(target), location) << target;
}

}  // namespace
}  // namespace kav::shell
