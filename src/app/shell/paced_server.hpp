#pragma once
// The HTTP server, arranged so that slow and idle clients hold no worker thread. Every
// connection waits in one poller thread until the head of its next request (request line
// and headers) has arrived whole; only then does a worker serve that one request, and the
// connection goes back to wait for the next. A head must arrive within `head_time` of its
// first byte, a body within `body_floor` plus its size at `body_bytes_per_second`, and a
// connection that sends nothing is closed after `idle_time`. When `max_connections` wait,
// a new one pushes out the one that has waited longest. A head longer than
// `max_head_bytes` is cut at its last whole line and ends there, and its connection is
// closed after the answer (the application refuses such a head as too large).
//
// Use it like httplib::Server, except: call set_answer_handler() instead of
// set_post_routing_handler(), and leave new_task_queue alone. Routes are registered
// before listening starts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <httplib.h>

namespace kav::shell {

struct PacingLimits {
  std::chrono::milliseconds head_time{30'000};
  std::chrono::milliseconds idle_time{5'000};
  std::chrono::milliseconds body_floor{30'000};
  std::uintmax_t body_bytes_per_second = std::uintmax_t{1} << 20;
  // Longest wait for one read or write while a request is served (a client that stops).
  std::chrono::milliseconds stall_time{5'000};
  std::size_t max_head_bytes = 96 * 1024;
  std::size_t max_connections = 512;
  int workers = 16;
  std::size_t max_requests_per_connection = 100;
};

class PacedServer : public httplib::Server {
 public:
  explicit PacedServer(PacingLimits limits);
  ~PacedServer() override;
  PacedServer(const PacedServer&) = delete;
  PacedServer& operator=(const PacedServer&) = delete;

  // Runs on every answer just before its head is written (error answers included).
  void set_answer_handler(Handler handler);

  // As the library's, with room for many connections that arrive at once (the library's
  // own queue holds five, and a sixth waits a second or more to be let in).
  bool bind_to_port(const std::string& host, int port, int socket_flags = 0);
  int bind_to_any_port(const std::string& host, int socket_flags = 0);

  struct Room;  // the waiting connections and the workers, while listening

 private:
  bool process_and_close_socket(socket_t sock) override;
  friend struct Room;
  bool serve_one(httplib::Stream& stream, bool close_connection, bool& connection_closed);

  PacingLimits limits_;
  Handler answer_handler_;
  std::shared_ptr<Room> room_;
};

}  // namespace kav::shell
