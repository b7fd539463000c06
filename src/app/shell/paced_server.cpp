#include "app/shell/paced_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/sockets.hpp"
#include "base/ascii.hpp"

namespace kav::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view HEAD_END = "\r\n\r\n";
constexpr std::size_t READ_PIECE = 16 * 1024;

// Set by the answer hook on the worker thread that writes the answer: the connection ends
// after it (the answer says so, or its request may have left bytes unread).
thread_local bool close_after_answer = false;

int millis_until(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Where the value of the header `line_start` ("\r\nname:", lower case) begins in a head;
// npos when the head has no such header.
std::size_t header_value_at(std::string_view head, std::string_view line_start) {
  for (std::size_t i = 0; i + line_start.size() <= head.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < line_start.size() && same; ++k) {
      same = base::to_lower_ascii(head[i + k]) == line_start[k];
    }
    if (same) return i + line_start.size();
  }
  return std::string_view::npos;
}

constexpr std::string_view CONTENT_LENGTH = "\r\ncontent-length:";
constexpr std::string_view TRANSFER_ENCODING = "\r\ntransfer-encoding:";

// The Content-Length a head declares; 0 when it declares none (or an unreadable one).
std::uintmax_t declared_length(std::string_view head) {
  std::size_t j = header_value_at(head, CONTENT_LENGTH);
  if (j == std::string_view::npos) return 0;
  while (j < head.size() && (head[j] == ' ' || head[j] == '\t')) ++j;
  std::uintmax_t value = 0;
  for (; j < head.size() && head[j] >= '0' && head[j] <= '9'; ++j) {
    if (value > (UINTMAX_MAX - 9) / 10) return UINTMAX_MAX;
    value = value * 10 + static_cast<std::uintmax_t>(head[j] - '0');
  }
  return value;
}

// True when a head announces a body: by its length, or as chunks (or another transfer
// coding). A request without either has none, and its connection's next bytes are the
// next request.
bool announces_body(std::string_view head) {
  return header_value_at(head, CONTENT_LENGTH) != std::string_view::npos ||
         header_value_at(head, TRANSFER_ENCODING) != std::string_view::npos;
}

struct Connection {
  platform::UniqueSocket fd;
  std::string buffer;  // bytes received and not yet read by the request parser
  std::size_t offset = 0;
  Clock::time_point waiting_since;
  Clock::time_point deadline;
  bool in_head = false;    // some bytes of the next head have arrived
  bool truncated = false;  // the head was cut at the limit
  std::size_t served = 0;

  std::string_view unread() const { return std::string_view(buffer).substr(offset); }
  void compact() {
    buffer.erase(0, offset);
    offset = 0;
  }
  bool head_complete() const { return unread().find(HEAD_END) != std::string_view::npos; }
};

// One request's view of a connection: the bytes already received first, then the socket,
// each wait bounded by the stall time and all of them by the request's deadline.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& c, const PacingLimits& limits) : c_(c), limits_(limits) {
    const std::string_view unread = c.unread();
    const std::string_view head = unread.substr(0, unread.find(HEAD_END) + HEAD_END.size());
    declared_ = declared_length(head);
    if (!announces_body(head)) bodyless_head_ = head.size();
    started_ = Clock::now();
  }

  bool is_readable() const override {
    return !c_.unread().empty() ||
           (!c_.truncated && platform::wait_for_socket(c_.fd.get(), false, read_wait()));
  }
  bool is_writable() const override {
    return platform::wait_for_socket(c_.fd.get(), true, static_cast<int>(limits_.stall_time.count()));
  }

  ssize_t read(char* ptr, std::size_t size) override {
    // A request without a body ends with its head: reading on finds the end of its body,
    // not the next request (nor a wait for one).
    if (bodyless_head_ > 0) {
      if (consumed_ >= bodyless_head_) return 0;
      size = std::min(size, bodyless_head_ - consumed_);
    }
    if (const std::string_view unread = c_.unread(); !unread.empty()) {
      const std::size_t n = std::min(size, unread.size());
      std::memcpy(ptr, unread.data(), n);
      c_.offset += n;
      consumed_ += n;
      if (c_.offset == c_.buffer.size()) {
        c_.buffer.clear();
        c_.offset = 0;
      }
      return static_cast<ssize_t>(n);
    }
    // A cut head ends the request: nothing after it belongs to it.
    if (c_.truncated || !platform::wait_for_socket(c_.fd.get(), false, read_wait())) return -1;
    const std::ptrdiff_t n = platform::receive_now(c_.fd.get(), ptr, size);
    if (n > 0) received_ += static_cast<std::uintmax_t>(n);
    return n > 0 ? static_cast<ssize_t>(n) : -1;
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    const std::ptrdiff_t n = platform::send_now(c_.fd.get(), ptr, size);
    if (n == platform::kWouldBlock) return 0;
    return static_cast<ssize_t>(n);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    platform::peer_address(c_.fd.get(), ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    platform::local_address(c_.fd.get(), ip, port);
  }
  socket_t socket() const override { return static_cast<socket_t>(c_.fd.get()); }

 private:
  // The time a body of its declared size (or of what has come so far, when it grows in
  // chunks) is given, from the moment its request was handed to a worker.
  int read_wait() const {
    const std::uintmax_t size = std::max(declared_, received_);
    const auto body_time = std::chrono::milliseconds(
        size / std::max<std::uintmax_t>(1, limits_.body_bytes_per_second / 1000 + 1));
    const Clock::time_point deadline = started_ + limits_.body_floor + body_time;
    return std::min(millis_until(deadline), static_cast<int>(limits_.stall_time.count()));
  }

  Connection& c_;
  const PacingLimits& limits_;
  std::size_t bodyless_head_ = 0;  // the head's size when it announces no body
  std::size_t consumed_ = 0;       // bytes of the connection's buffer read so far
  std::uintmax_t declared_ = 0;
  std::uintmax_t received_ = 0;
  Clock::time_point started_;
};

}  // namespace

struct PacedServer::Room : std::enable_shared_from_this<PacedServer::Room> {
  PacedServer& owner;
  const PacingLimits limits;

  std::mutex mutex;
  std::condition_variable ready_cv;
  std::vector<std::unique_ptr<Connection>> incoming;  // for the poller, from any thread
  std::deque<std::unique_ptr<Connection>> ready;      // whole heads, for the workers
  bool stopping = false;
  platform::WakeSignal wake_signal;

  std::thread poller;
  std::vector<std::thread> workers;

  Room(PacedServer& s, PacingLimits l) : owner(s), limits(l) {}

  void start() {
    poller = std::thread([this] { poll_loop(); });
    for (int i = 0; i < std::max(1, limits.workers); ++i) workers.emplace_back([this] { work_loop(); });
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake();
    ready_cv.notify_all();
    if (poller.joinable()) poller.join();
    for (auto& w : workers) {
      if (w.joinable()) w.join();
    }
    std::lock_guard<std::mutex> lock(mutex);
    incoming.clear();
    ready.clear();
  }

  void wake() { wake_signal.wake(); }

  // A connection that waits for its next head (a new one, or one whose answer went out).
  void wait_for_head(std::unique_ptr<Connection> c) {
    c->compact();
    c->waiting_since = Clock::now();
    c->in_head = !c->buffer.empty();
    c->deadline = c->waiting_since + (c->in_head ? limits.head_time : limits.idle_time);
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return;
    if (c->head_complete()) {  // a request sent right behind the last one
      ready.push_back(std::move(c));
      ready_cv.notify_one();
      return;
    }
    incoming.push_back(std::move(c));
    wake();
  }

  // Reads what has arrived; true when the connection still waits (its head not whole yet).
  bool receive(Connection& c) {
    char piece[READ_PIECE];
    for (;;) {
      const std::size_t room_left = limits.max_head_bytes - std::min(limits.max_head_bytes, c.buffer.size());
      if (room_left == 0) break;
      const std::ptrdiff_t n = platform::receive_now(c.fd.get(), piece, std::min(room_left, sizeof piece));
      if (n == platform::kWouldBlock) return true;
      if (n <= 0) return false;  // closed by the client, or failed
      if (!c.in_head) {
        c.in_head = true;
        c.deadline = Clock::now() + limits.head_time;
      }
      const std::size_t before = c.buffer.size();
      c.buffer.append(piece, static_cast<std::size_t>(n));
      // Only the new bytes (and the three before them) can complete the head.
      const std::size_t from = before < 3 ? 0 : before - 3;
      if (std::string_view(c.buffer).find(HEAD_END, from) != std::string_view::npos) return true;
    }
    // The head is longer than the limit: it ends at its last whole line.
    const std::size_t last_line = c.buffer.rfind("\r\n");
    const std::size_t first_line = c.buffer.find("\r\n");
    if (last_line != std::string::npos && last_line > first_line) {
      c.buffer.resize(last_line + 2);
      c.buffer += "\r\n";
    } else {
      c.buffer += HEAD_END;  // no whole header line: the request line alone, cut
    }
    c.truncated = true;
    return true;
  }

  void poll_loop() {
    std::vector<std::unique_ptr<Connection>> waiting;
    std::vector<platform::SocketWait> fds;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return;
        for (auto& c : incoming) waiting.push_back(std::move(c));
        incoming.clear();
      }
      // The longest-waiting connections make room for new ones.
      if (waiting.size() > limits.max_connections) {
        std::sort(waiting.begin(), waiting.end(),
                  [](const auto& a, const auto& b) { return a->waiting_since < b->waiting_since; });
        waiting.erase(waiting.begin(),
                      waiting.begin() + static_cast<std::ptrdiff_t>(waiting.size() - limits.max_connections));
      }
      Clock::time_point next = Clock::now() + std::chrono::seconds(60);
      fds.assign(1, platform::SocketWait{wake_signal.handle(), true, false, false});
      for (const auto& c : waiting) {
        fds.push_back(platform::SocketWait{c->fd.get(), true, false, false});
        next = std::min(next, c->deadline);
      }
      const int n = platform::wait_for_sockets(fds, millis_until(next) + 1);
      if (n < 0) return;
      if (fds[0].ready) wake_signal.drain();
      const Clock::time_point now = Clock::now();
      std::vector<std::unique_ptr<Connection>> still;
      still.reserve(waiting.size());
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        auto& c = waiting[i];
        if (fds[i + 1].ready) {
          if (!receive(*c)) continue;  // dropped: the client is gone
          if (c->head_complete()) {
            std::lock_guard<std::mutex> lock(mutex);
            ready.push_back(std::move(c));
            ready_cv.notify_one();
            continue;
          }
        }
        if (now >= c->deadline) continue;  // too slow or idle too long: closed
        still.push_back(std::move(c));
      }
      waiting.swap(still);
    }
  }

  // The answer is out, but the peer may still be sending a body that nobody reads. Closing
  // with bytes unread resets the connection, and a reset can destroy the answer before the
  // peer has read it. So the sending side is shut first and what still arrives is dropped
  // until the peer closes, for a short while and a bounded amount.
  static void close_after_answer_sent(platform::SocketHandle s) {
    constexpr auto kLinger = std::chrono::milliseconds(500);
    constexpr std::size_t kMostDropped = std::size_t{1} << 20;
    platform::shut_down_sending(s);
    const Clock::time_point until = Clock::now() + kLinger;
    char dropped[16384];
    std::size_t total = 0;
    while (total < kMostDropped) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || !platform::wait_for_socket(s, false, static_cast<int>(left))) break;
      const std::ptrdiff_t n = platform::receive_now(s, dropped, sizeof dropped);
      if (n == platform::kWouldBlock) continue;
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    platform::shut_down(s);
  }

  void work_loop() {
    for (;;) {
      std::unique_ptr<Connection> c;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready_cv.wait(lock, [this] { return stopping || !ready.empty(); });
        if (stopping) return;
        c = std::move(ready.front());
        ready.pop_front();
      }
      bool keep = false;
      {
        ConnectionStream stream(*c, limits);
        bool stopping_now;
        {
          std::lock_guard<std::mutex> lock(mutex);
          stopping_now = stopping;
        }
        const bool last = stopping_now || c->truncated || c->served + 1 >= limits.max_requests_per_connection;
        bool closed = false;
        close_after_answer = false;
        const bool ok = owner.serve_one(stream, last, closed);
        keep = ok && !closed && !last && !close_after_answer;
      }
      if (!keep) {
        close_after_answer_sent(c->fd.get());
        continue;
      }
      ++c->served;
      wait_for_head(std::move(c));
    }
  }
};

namespace {

// The task queue the library hands each accepted connection to: the connection goes
// straight to the waiting room, on the accepting thread.
class RoomEntrance final : public httplib::TaskQueue {
 public:
  explicit RoomEntrance(std::shared_ptr<PacedServer::Room> room) : room_(std::move(room)) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { room_->stop(); }

 private:
  std::shared_ptr<PacedServer::Room> room_;
};

}  // namespace

PacedServer::PacedServer(PacingLimits limits) : limits_(limits) {
  new_task_queue = [this]() -> httplib::TaskQueue* {
    room_ = std::make_shared<Room>(*this, limits_);
    room_->start();
    return new RoomEntrance(room_);  // the library owns and deletes it
  };
  set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (answer_handler_) answer_handler_(req, res);
    if (res.get_header_value("Connection") == "close" || res.status == 400) close_after_answer = true;
  });
  set_keep_alive_max_count(limits_.max_requests_per_connection);
  set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_time).count()));
}

PacedServer::~PacedServer() {
  if (room_) room_->stop();
}

void PacedServer::set_answer_handler(Handler handler) { answer_handler_ = std::move(handler); }

bool PacedServer::bind_to_port(const std::string& host, int port, int socket_flags) {
  if (!httplib::Server::bind_to_port(host, port, socket_flags)) return false;
  platform::listen_with_longest_queue(svr_sock_);  // a listening socket takes a new queue length
  return true;
}

int PacedServer::bind_to_any_port(const std::string& host, int socket_flags) {
  const int port = httplib::Server::bind_to_any_port(host, socket_flags);
  if (port > 0) platform::listen_with_longest_queue(svr_sock_);
  return port;
}

bool PacedServer::process_and_close_socket(socket_t sock) {
  auto c = std::make_unique<Connection>();
  c->fd = platform::UniqueSocket(static_cast<platform::SocketHandle>(sock));
  platform::set_up_connection(c->fd.get());
  room_->wait_for_head(std::move(c));
  return true;
}

bool PacedServer::serve_one(httplib::Stream& stream, bool close_connection, bool& connection_closed) {
  return process_request(stream, close_connection, connection_closed, nullptr);
}

}  // namespace kav::shell
