// The time budget of a document: the watchdog marks a Deadline as passed and aborts the page
// run under way through its cookie; reads after it fail with a readable Error; the budget comes
// from the environment for tests.
#include "pdf/deadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pdf/document.hpp"
#include "pdf/read_limits.hpp"

namespace kav::pdf {
namespace {

using std::chrono::milliseconds;

// The cookie's abort flag as the watchdog writes it (MuPDF itself reads it plainly).
int abort_flag(fz_cookie* cookie) { return std::atomic_ref<int>(cookie->abort).load(); }

// Waits (at most a minute) for the watchdog to mark `d`.
bool becomes_passed(const Deadline& d) {
  for (int i = 0; i < 60'000 && !d.passed(); ++i) std::this_thread::sleep_for(milliseconds(1));
  return d.passed();
}

TEST(Deadline, TheWatchdogAbortsTheRunUnderWayAtTheDeadline) {
  Deadline d(milliseconds(20));
  fz_cookie* cookie = d.start_run();
  ASSERT_NE(cookie, nullptr);
  EXPECT_EQ(abort_flag(cookie), 0);
  ASSERT_TRUE(becomes_passed(d));
  EXPECT_EQ(abort_flag(cookie), 1);
  try {
    d.start_run();
    ADD_FAILURE() << "a run started after the deadline";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "reading the file took longer than 0.02 s");
  }
  EXPECT_THROW(d.check(), Error);
}

TEST(Deadline, EachRunGetsAClearedCookieUntilTheDeadline) {
  Deadline d(std::chrono::hours(1));
  fz_cookie* cookie = d.start_run();
  cookie->errors = 3;
  cookie->progress = 99;
  cookie = d.start_run();
  EXPECT_EQ(cookie->errors, 0);
  EXPECT_EQ(cookie->progress, 0);
  EXPECT_EQ(abort_flag(cookie), 0);
  EXPECT_FALSE(d.passed());
  EXPECT_NO_THROW(d.check());
}

TEST(Deadline, EarlierDeadlinesWakeTheWatchdogSooner) {
  // A long deadline first, then a short one: the short one must not wait for the long one.
  Deadline slow(std::chrono::hours(1));
  Deadline fast(milliseconds(10));
  ASSERT_TRUE(becomes_passed(fast));
  EXPECT_FALSE(slow.passed());
}

TEST(Deadline, DeadlinesComeAndGoOnManyThreads) {
  // Made and destroyed while the watchdog fires others: nothing is touched after it is gone.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        Deadline d(milliseconds((i + t) % 3));
        if (!d.passed()) {
          try {
            d.start_run();
          } catch (const Error&) {
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  Deadline last(milliseconds(5));
  EXPECT_TRUE(becomes_passed(last));
}

TEST(Deadline, ItsFailureTellsTheBudgetInWords) {
  const std::pair<long long, const char*> cases[] = {
      {60'000, "reading the file took longer than 60 s"}, {300, "reading the file took longer than 0.3 s"},
      {1500, "reading the file took longer than 1.5 s"},  {250, "reading the file took longer than 0.25 s"},
      {1, "reading the file took longer than 0.001 s"},
  };
  for (const auto& [ms, text] : cases) {
    const Deadline d{milliseconds(ms)};
    try {
      d.fail();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

TEST(Deadline, TheBudgetComesFromTheEnvironment) {
  const char* const name = "KAV_PDF_TIME_BUDGET_MS";
  const std::pair<const char*, long long> cases[] = {
      {nullptr, 60'000}, {"250", 250},    {"0", 60'000}, {"-5", 60'000},
      {"abc", 60'000},   {"12x", 60'000}, {"", 60'000},  {"99999999999999999999", 60'000},
  };
  for (const auto& [value, ms] : cases) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    EXPECT_EQ(default_time_budget(), milliseconds(ms)) << (value ? value : "(unset)");
    EXPECT_EQ(ReadLimits{}.time_budget, milliseconds(ms));
  }
  unsetenv(name);
}

}  // namespace
}  // namespace kav::pdf
