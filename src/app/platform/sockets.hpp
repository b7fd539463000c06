#pragma once
// The socket calls of the paced HTTP server, the same on every system: owning a socket,
// waiting on many at once, receiving and sending without waiting, the two ends' addresses,
// the listening socket's options, and a signal that wakes a waiting thread. Sockets come
// from the HTTP library; this unit only uses them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kav::platform {

// A socket: an int descriptor on POSIX, a SOCKET on Windows; kNoSocket for none.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Closes `s`; 0 on success.
int close_socket(SocketHandle s);

class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SocketHandle s) : s_(s) {}
  ~UniqueSocket() { reset(); }
  UniqueSocket(UniqueSocket&& other) noexcept : s_(other.release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
      reset();
      s_ = other.release();
    }
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;

  SocketHandle get() const { return s_; }
  explicit operator bool() const { return s_ != kNoSocket; }
  SocketHandle release() {
    const SocketHandle s = s_;
    s_ = kNoSocket;
    return s;
  }
  void reset() {
    if (s_ != kNoSocket) close_socket(release());
  }

 private:
  SocketHandle s_ = kNoSocket;
};

struct SocketWait {
  SocketHandle socket = kNoSocket;
  bool read = false;   // wait until something can be received (or the connection ends)
  bool write = false;  // wait until something can be sent
  bool ready = false;  // set by the wait: what was waited for came, or the socket ended or failed
};

// Waits up to `ms` milliseconds until one of `waits` is ready; the number that are. 0 after
// the time (or when a signal cut the wait short), -1 when the wait itself failed.
int wait_for_sockets(std::span<SocketWait> waits, int ms);

// wait_for_sockets for one socket, going on after a signal; true when it became ready.
bool wait_for_socket(SocketHandle s, bool write, int ms);

// What receive_now and send_now return when the socket has nothing for them right now.
inline constexpr std::ptrdiff_t kWouldBlock = -2;

// Receives up to `n` bytes that have arrived, never waiting: the count, 0 when the peer
// closed the connection, kWouldBlock, or -1 when it failed.
std::ptrdiff_t receive_now(SocketHandle s, char* buffer, std::size_t n);
// Sends up to `n` bytes, never waiting and never raising a signal: the count, kWouldBlock,
// or -1 when it failed.
std::ptrdiff_t send_now(SocketHandle s, const char* data, std::size_t n);

// Prepares an accepted connection: small writes are sent at once, and receive_now and
// send_now never wait on it.
void set_up_connection(SocketHandle s);

// Ends both directions of a connection (the socket itself stays open).
void shut_down(SocketHandle s);
// Ends the sending direction only: the peer reads to the end of what was sent.
void shut_down_sending(SocketHandle s);

// The numeric address and port of the connection's other end, or of its own end; false
// (and `ip`, `port` untouched) when they cannot be read.
bool peer_address(SocketHandle s, std::string& ip, int& port);
bool local_address(SocketHandle s, std::string& ip, int& port);

// For a socket about to be bound for listening: no other socket may share its port, and a
// restart binds it again at once (POSIX: SO_REUSEADDR without SO_REUSEPORT; Windows:
// SO_EXCLUSIVEADDRUSE, since its SO_REUSEADDR would let another program take the port).
void keep_port_exclusive(SocketHandle s);

// Gives a listening socket the longest queue of connections waiting to be accepted.
void listen_with_longest_queue(SocketHandle s);

// A signal that wakes a thread waiting in wait_for_sockets: wait for `handle()` to be readable.
class WakeSignal {
 public:
  WakeSignal();  // throws std::system_error
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  SocketHandle handle() const { return read_.get(); }
  void wake();   // from any thread
  void drain();  // by the waiting thread, once woken

 private:
  UniqueSocket read_, write_;  // on Windows one socket that sends to itself, in read_
};

}  // namespace kav::platform
