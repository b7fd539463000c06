#include "app/shell/request_guard.hpp"

#include <gtest/gtest.h>

namespace kav::shell {
namespace {

TEST(RequestGuardTest, HostOriginAndRefererDecisions) {
  constexpr int PORT = 5000;
  struct Case {
    const char* method;
    const char* host;
    const char* origin;   // nullptr: header absent
    const char* referer;  // nullptr: header absent
    bool allowed;
  };
  const Case cases[] = {
      {"GET", "127.0.0.1:5000", nullptr, nullptr, true},
      {"GET", "localhost:5000", nullptr, nullptr, true},
      {"GET", "LocalHost:5000", nullptr, nullptr, true},
      {"GET", "evil.example:5000", nullptr, nullptr, false},  // DNS rebinding
      {"GET", "127.0.0.1:5001", nullptr, nullptr, false},
      {"GET", "127.0.0.1", nullptr, nullptr, false},
      {"GET", "", nullptr, nullptr, false},
      {"GET", "127.0.0.1:5000", "http://evil.example", nullptr, true},  // only POSTs are checked for origin
      {"POST", "127.0.0.1:5000", nullptr, nullptr, true},               // scripts and tests send neither
      {"POST", "127.0.0.1:5000", "http://127.0.0.1:5000", nullptr, true},
      {"POST", "127.0.0.1:5000", "http://localhost:5000", nullptr, true},
      {"POST", "localhost:5000", "http://127.0.0.1:5000", nullptr, true},
      {"POST", "127.0.0.1:5000", "http://evil.example", nullptr, false},
      {"POST", "127.0.0.1:5000", "null", nullptr, false},
      {"POST", "127.0.0.1:5000", "", nullptr, false},
      {"POST", "127.0.0.1:5000", "https://127.0.0.1:5000", nullptr, false},
      {"POST", "127.0.0.1:5000", "http://127.0.0.1:5001", nullptr, false},
      {"POST", "127.0.0.1:5000", "http://127.0.0.1:5000.evil.example", nullptr, false},
      // Origin decides when both are present.
      {"POST", "127.0.0.1:5000", "http://evil.example", "http://127.0.0.1:5000/", false},
      {"POST", "127.0.0.1:5000", nullptr, "http://127.0.0.1:5000/?budget_fy=FY%202024-25", true},
      {"POST", "127.0.0.1:5000", nullptr, "http://localhost:5000", true},
      {"POST", "127.0.0.1:5000", nullptr, "http://evil.example/page", false},
      {"POST", "127.0.0.1:5000", nullptr, "http://127.0.0.1:5000@evil.example/", false},
      {"POST", "127.0.0.1:5000", nullptr, "http://evil.example/http://127.0.0.1:5000/", false},
      {"POST", "127.0.0.1:5000", nullptr, "not a url", false},
      {"POST", "evil.example:5000", "http://127.0.0.1:5000", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_allowed(c.method, c.host, c.origin != nullptr, c.origin ? c.origin : "",
                              c.referer != nullptr, c.referer ? c.referer : "", PORT),
              c.allowed)
        << c.method << " Host=" << c.host << " Origin=" << (c.origin ? c.origin : "-")
        << " Referer=" << (c.referer ? c.referer : "-");
  }
}

}  // namespace
}  // namespace kav::shell
