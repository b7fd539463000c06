// Normal requests while other clients hold connections: the answer time of
// GET /api/ingestion-status through the real server (16 workers, on loopback) alone, while
// 32 clients each send a request head at one byte per second, and right after 200
// connections were opened that send nothing. Bounded: at most 40 s of trickling, 200
// connections, 15 timed requests and two minutes of waiting for any one answer.
// Usage: slow_clients_bench [tricklers] [idle connections]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "app/routes/route_table.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/raw_connection.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using Socket = kav::testing::RawConnection;

// The access token of the run directory, when the server keeps one.
std::string token_of(const fs::path& run_dir) {
  std::ifstream in(run_dir / "access_token");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Timing {
  double median_ms = 0, max_ms = 0;
  int failed = 0;
};

// `count` requests one after the other, `gap` apart; each waits up to two minutes.
Timing timed_requests(int port, const std::string& token, int count, std::chrono::milliseconds gap) {
  std::vector<double> ms;
  Timing t;
  for (int i = 0; i < count; ++i) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(120, 0);
    c.set_read_timeout(120, 0);
    if (!token.empty()) c.set_bearer_token_auth(token);
    const auto start = Clock::now();
    const auto res = c.Get("/api/ingestion-status");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!res || res->status != 200) ++t.failed;
    std::this_thread::sleep_for(gap);
  }
  std::sort(ms.begin(), ms.end());
  t.median_ms = ms[ms.size() / 2];
  t.max_ms = ms.back();
  return t;
}

void report(const char* what, const Timing& t) {
  std::printf("%-52s median %9.1f ms  slowest %9.1f ms  failed %d\n", what, t.median_ms, t.max_ms, t.failed);
}

}  // namespace

int main(int argc, char** argv) {
  const int tricklers = argc > 1 ? std::atoi(argv[1]) : 32;
  const int idle = argc > 2 ? std::atoi(argv[2]) : 200;

  kav::testing::TempRunDir run;
  auto app = kav::routes::make_application(kav::testing::source_dir(), run.path());
  kav::storage::init_dynamic_schema();
  const int port = app->bind_to_any_port("127.0.0.1");
  std::thread serving([&] { app->listen_after_bind(); });
  while (!app->is_running()) std::this_thread::sleep_for(1ms);
  const std::string token = token_of(run.path());
  std::printf("server on 127.0.0.1:%d, %d workers, %s\n", port, app->config().worker_threads,
              token.empty() ? "no access token" : "with the access token");

  report("alone", timed_requests(port, token, 5, 100ms));

  {
    std::vector<std::unique_ptr<Socket>> slow;
    const std::string head = "GET /api/ingestion-status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
    for (int i = 0; i < tricklers; ++i) slow.push_back(std::make_unique<Socket>(port));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      const auto until = Clock::now() + 40s;
      for (std::size_t at = 0; at < head.size() && !done && Clock::now() < until; ++at) {
        for (auto& s : slow) s->send(std::string(1, head[at]));
        std::this_thread::sleep_for(1s);
      }
      slow.clear();  // hangs up
    });
    std::this_thread::sleep_for(3s);  // every trickler has its connection and sends
    char what[80];
    std::snprintf(what, sizeof what, "while %d clients send one head byte a second", tricklers);
    report(what, timed_requests(port, token, 5, 1s));
    done = true;
    trickle.join();
  }

  {
    std::vector<std::unique_ptr<Socket>> quiet;
    for (int i = 0; i < idle; ++i) quiet.push_back(std::make_unique<Socket>(port));
    const auto opened =
        std::count_if(quiet.begin(), quiet.end(), [](const auto& s) { return s->connected(); });
    std::this_thread::sleep_for(200ms);
    char what[80];
    std::snprintf(what, sizeof what, "right after %ld connections that send nothing",
                  static_cast<long>(opened));
    report(what, timed_requests(port, token, 5, 200ms));
  }

  app->stop();
  serving.join();
  return 0;
}
