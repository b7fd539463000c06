#include "app/shell/paced_server.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "app/shell/unique_fd.hpp"
#include "fixtures/raw_connection.hpp"

namespace kav::shell {
namespace {

using namespace std::chrono_literals;

// A PacedServer with one route, served from a thread for the lifetime of the object.
class Served {
 public:
  explicit Served(PacingLimits limits) : server_(limits) {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    server_.set_answer_handler(
        [](const httplib::Request&, httplib::Response& res) { res.set_header("X-Answered", "yes"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Served() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    return c;
  }

 private:
  PacedServer server_;
  int port_ = 0;
  std::thread thread_;
};

using Raw = kav::testing::RawConnection;

PacingLimits short_limits() {
  PacingLimits l;
  l.head_time = 1500ms;
  l.idle_time = 500ms;
  l.body_floor = 1500ms;
  l.stall_time = 1000ms;
  l.workers = 2;
  return l;
}

TEST(PacedServer, AHeadThatTricklesIsCutOffAtItsDeadline) {
  Served served(short_limits());
  Raw slow(served.port());
  ASSERT_TRUE(slow.connected());
  const std::string head = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 's');
  // One byte every 50 ms: each arrives long before any per-read time-out, the whole head
  // would take 6 s, and the head deadline is 1.5 s.
  const auto start = std::chrono::steady_clock::now();
  bool refused = false;
  for (char c : head) {
    if (!slow.send(std::string(1, c))) {
      refused = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  bool closed = false;
  const std::string answer = slow.receive(3000ms, &closed);
  EXPECT_TRUE(refused || closed)
      << "still open after "
      << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s";
  EXPECT_EQ(answer, "");  // no answer to a request that never arrived whole
}

TEST(PacedServer, AnIdleConnectionIsClosedAndAKeptConnectionServesOnlyWholeRequests) {
  Served served(short_limits());
  // A connection that never sends anything.
  Raw idle(served.port());
  ASSERT_TRUE(idle.connected());
  bool closed = false;
  EXPECT_EQ(idle.receive(2000ms, &closed), "");
  EXPECT_TRUE(closed);

  // A kept-alive connection answers two requests sent back to back, then is closed when idle.
  Raw kept(served.port());
  ASSERT_TRUE(
      kept.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\nPOST /echo HTTP/1.1\r\nHost: x\r\n"
                "Content-Length: 5\r\n\r\nhowdy"));
  const std::string both = kept.receive(2000ms, &closed);
  EXPECT_TRUE(closed);
  EXPECT_NE(both.find("\r\n\r\nhello"), std::string::npos) << both;
  EXPECT_NE(both.find("\r\n\r\nhowdy"), std::string::npos) << both;
  EXPECT_NE(both.find("X-Answered: yes"), std::string::npos) << both;
}

TEST(PacedServer, ABodyThatStopsIsCutOff) {
  Served served(short_limits());
  Raw stops(served.port());
  ASSERT_TRUE(stops.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nhalf"));
  bool closed = false;
  stops.receive(4000ms, &closed);
  EXPECT_TRUE(closed);
}

// Clients that hold connections without finishing a request take no worker: with two
// workers, twelve tricklers and a hundred idle connections, requests are still answered.
TEST(PacedServer, HeldConnectionsLeaveTheWorkersFree) {
  PacingLimits limits = short_limits();
  limits.head_time = 30s;
  limits.idle_time = 30s;
  Served served(limits);
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 100; ++i) held.push_back(std::make_unique<Raw>(served.port()));
  for (int i = 0; i < 12; ++i) {
    held.push_back(std::make_unique<Raw>(served.port()));
    held.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\n");  // and nothing more
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (std::size_t i = 100; i < held.size(); ++i) held[i]->send("X");
      std::this_thread::sleep_for(100ms);
    }
  });
  for (int i = 0; i < 5; ++i) {
    auto res = served.client().Get("/hello");
    ASSERT_TRUE(res) << "request " << i << " got no answer";
    EXPECT_EQ(res->body, "hello");
  }
  done = true;
  trickle.join();
}

}  // namespace
}  // namespace kav::shell
