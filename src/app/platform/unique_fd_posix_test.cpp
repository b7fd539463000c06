/*
 * Checks the ownership rules of UniqueFd on real descriptors of /dev/null: destruction, move,
 * reset and release. The raw number is kept beside the owner, so that the system can be asked
 * afterwards whether it is still open.
 */
#include "app/platform/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace kav::platform {
namespace {

// F_GETFD changes nothing and fails for a number that is not open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsOnceAndHandsItOver) {
  int raw = -1;
  {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    raw = fd.get();
    UniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd);  // the moved-from owner holds nothing
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  raw = fd.get();
  EXPECT_EQ(fd.reset(), 0);
  EXPECT_FALSE(fd);
  EXPECT_FALSE(is_open(raw));
  EXPECT_EQ(fd.reset(), 0);  // nothing open: nothing to close

  UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  raw = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_TRUE(is_open(raw));
  ::close(raw);

  UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd b(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Noted before the move, because a.get() then gives the descriptor that came from `b`.
  const int old_a = a.get();
  a = std::move(b);  // the descriptor a held is closed
  EXPECT_FALSE(is_open(old_a));
  EXPECT_TRUE(a);
}

}  // namespace
}  // namespace kav::platform
