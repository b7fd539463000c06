#include "app/platform/write_all.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "app/platform/unique_fd.hpp"

namespace kav::platform {
namespace {

TEST(WriteAll, WritesEveryByteThroughPartialWrites) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  // More than a pipe holds at once: the writes are partial until the reader catches up.
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 255);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_FALSE(write_all(write_end.get(), data.data(), data.size()));
  write_end.reset();
  reader.join();
  EXPECT_EQ(received, data);
}

TEST(WriteAll, TellsTheErrorOfTheFailedWrite) {
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_EQ(write_all(full.get(), "abc", 3), std::error_code(ENOSPC, std::generic_category()));
  EXPECT_EQ(write_all(-1, "abc", 3), std::error_code(EBADF, std::generic_category()));
  EXPECT_FALSE(write_all(-1, "", 0));  // nothing to write: no write is tried
}

}  // namespace
}  // namespace kav::platform
