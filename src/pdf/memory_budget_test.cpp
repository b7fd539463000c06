// The memory budget shared by the MuPDF contexts of a run: what fits is taken, what does not
// is refused whole, many threads drawing at once never take more than the limit together.
#include "pdf/memory_budget.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace kav::pdf {
namespace {

TEST(MemoryBudget, TakesWhatFitsAndRefusesTheRest) {
  MemoryBudget b(1000);
  EXPECT_TRUE(b.take(600));
  EXPECT_FALSE(b.take(401));  // refused whole, nothing taken
  EXPECT_EQ(b.used(), 600u);
  EXPECT_TRUE(b.take(400));
  EXPECT_FALSE(b.take(1));
  b.give_back(700);
  EXPECT_EQ(b.used(), 300u);
  EXPECT_FALSE(b.take(SIZE_MAX));  // no wrap-around
  b.take_anyway(800);              // memory already in hand counts beyond the limit
  EXPECT_EQ(b.used(), 1100u);
  b.give_back(1100);
  EXPECT_EQ(b.used(), 0u);
  EXPECT_EQ(b.peak(), 1100u);
  EXPECT_EQ(b.limit(), 1000u);
}

TEST(MemoryBudget, ThreadsDrawingAtOnceStayUnderTheLimit) {
  constexpr size_t kLimit = 64 * 1024;
  MemoryBudget b(kLimit);
  std::vector<std::thread> threads;
  std::vector<size_t> refused(8, 0);
  for (size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < 100'000; ++i) {
        const size_t n = 1 + (i * 7 + t * 13) % 4096;
        if (b.take(n))
          b.give_back(n);
        else
          ++refused[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(b.used(), 0u);
  EXPECT_LE(b.peak(), kLimit);
  EXPECT_GT(b.peak(), 0u);
}

TEST(MemoryBudget, DefaultIsAQuarterOfTheMachineAtMostTwoGiB) {
  const size_t physical =
      static_cast<size_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<size_t>(sysconf(_SC_PAGE_SIZE));
  const size_t d = default_memory_budget();
  EXPECT_EQ(d, std::min(size_t{2} << 30, physical / 4));
}

TEST(MemoryBudget, TheEnvironmentCanSetTheDefault) {
  const char* const name = "KAV_PDF_MEMORY_BUDGET_MB";
  const size_t physical =
      static_cast<size_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<size_t>(sysconf(_SC_PAGE_SIZE));
  const size_t usual = std::min(size_t{2} << 30, physical / 4);
  // Text that is no positive number of MiB, or one whose bytes do not fit, leaves the usual
  // budget ("-1" once read as the largest number: a budget without limit).
  const std::pair<const char*, size_t> cases[] = {
      {"64", size_t{64} << 20},
      {"1", size_t{1} << 20},
      {"0", usual},
      {"-1", usual},
      {"12x", usual},
      {"", usual},
      {" 64", usual},
      {"17592186044416", usual},
  };
  for (const auto& [value, bytes] : cases) {
    setenv(name, value, 1);
    EXPECT_EQ(default_memory_budget(), bytes) << value;
  }
  unsetenv(name);
  EXPECT_EQ(default_memory_budget(), usual);
}

TEST(MemoryBudget, SizesForPeople) {
  const std::pair<size_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1 KiB"},
      {512 * 1024, "512 KiB"},
      {48u << 20, "48.0 MiB"},
      {(size_t{3} << 29), "1.5 GiB"},
      {size_t{2} << 30, "2.0 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(readable_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace kav::pdf
