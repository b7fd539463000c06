#include "app/platform/sockets.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kav::platform {
namespace {

TEST(WakeSignal, WakesAWaitOnceUntilDrained) {
  WakeSignal signal;
  std::vector<SocketWait> waits{SocketWait{signal.handle(), true, false, false}};
  EXPECT_EQ(wait_for_sockets(waits, 20), 0);
  EXPECT_FALSE(waits[0].ready);

  signal.wake();
  signal.wake();  // two wakes before the wait: one drain takes both
  EXPECT_EQ(wait_for_sockets(waits, 1000), 1);
  EXPECT_TRUE(waits[0].ready);
  EXPECT_TRUE(wait_for_socket(signal.handle(), false, 0));
  signal.drain();
  EXPECT_EQ(wait_for_sockets(waits, 20), 0);

  // From another thread, while the wait is on.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    signal.wake();
  });
  EXPECT_EQ(wait_for_sockets(waits, 5000), 1);
  waker.join();
  signal.drain();
  EXPECT_FALSE(wait_for_socket(signal.handle(), false, 0));
}

}  // namespace
}  // namespace kav::platform
