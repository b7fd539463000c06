/*
 * Does the socket work through Winsock: waits with WSAPoll, receives and sends, reads addresses
 * and offers a wake signal. Unlike a per-call flag, the non-blocking mode belongs to the socket
 * here, so set_up_connection has to run before receive_now and send_now can be counted on to
 * return at once. WakeSignal uses one UDP socket for both directions: wake() sends a byte to the
 * socket's own address, a wait on it then sees it readable, and drain() takes the datagrams out.
 */
#include "app/platform/sockets.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kav::platform {

namespace {

SOCKET socket_of(SocketHandle s) { return static_cast<SOCKET>(s); }

// Windows sockets need the library started once per process (the HTTP library does so
// too; the count is kept by the system).
void start_sockets() {
  // A static local is initialised once even if several threads arrive together. A failed start is
  // not reported here; it shows when the next Winsock call fails.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Formats the address as digits without a name lookup, and leaves `ip` and `port` alone on
// failure.
bool describe(const sockaddr_storage& addr, int len, std::string& ip, int& port) {
  char host[NI_MAXHOST] = {};
  char serv[NI_MAXSERV] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return false;
  ip = host;
  port = std::atoi(serv);
  return true;
}

// Winsock takes lengths as int. A buffer of 3,000,000,000 bytes is offered as 2,147,483,647, so
// the count returned can be below what the caller asked for.
int chunk(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

// Has to run straight after the failed call, since another Winsock call may replace the stored
// error.
std::system_error socket_error(const char* what) {
  return std::system_error(::WSAGetLastError(), std::system_category(), what);
}

}  // namespace

int close_socket(SocketHandle s) { return ::closesocket(socket_of(s)); }

int wait_for_sockets(std::span<SocketWait> waits, int ms) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(waits.size());
  for (const SocketWait& w : waits) {
    const SHORT events = static_cast<SHORT>((w.read ? POLLRDNORM : 0) | (w.write ? POLLWRNORM : 0));
    fds.push_back(WSAPOLLFD{socket_of(w.socket), events, 0});
  }
  const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
  // Any returned event marks the entry ready, errors and hang-ups included; a timeout or a failure
  // sets all entries to false.
  for (std::size_t i = 0; i < waits.size(); ++i) waits[i].ready = n > 0 && fds[i].revents != 0;
  return n == SOCKET_ERROR ? -1 : n;
}

bool wait_for_socket(SocketHandle s, bool write, int ms) {
  const SHORT events = write ? POLLWRNORM : POLLRDNORM;
  WSAPOLLFD p{socket_of(s), events, 0};
  const int n = ::WSAPoll(&p, 1, ms);
  // An error or a hang-up also gives true, so the caller goes on to the receive or send that
  // reports it. A timeout and a failed WSAPoll both give false.
  return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

// With flags 0 this waits for data unless the socket was made non-blocking before. On a stream, 0
// means that the peer has finished sending.
std::ptrdiff_t receive_now(SocketHandle s, char* buffer, std::size_t n) {
  const int got = ::recv(socket_of(s), buffer, chunk(n), 0);
  if (got != SOCKET_ERROR) return got;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

std::ptrdiff_t send_now(SocketHandle s, const char* data, std::size_t n) {
  const int sent = ::send(socket_of(s), data, chunk(n), 0);
  if (sent != SOCKET_ERROR) return sent;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

void set_up_connection(SocketHandle s) {
  // Windows has no per-call "do not wait" flag: the socket itself stops waiting.
  u_long yes = 1;
  ::ioctlsocket(socket_of(s), FIONBIO, &yes);
  // Small writes go out at once instead of being held back to be joined with later ones.
  const BOOL no_delay = TRUE;
  ::setsockopt(socket_of(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
}

void shut_down(SocketHandle s) { ::shutdown(socket_of(s), SD_BOTH); }

// Ends the sending direction only: the peer sees the end of the data and its answer can still be
// received.
void shut_down_sending(SocketHandle s) { ::shutdown(socket_of(s), SD_SEND); }

bool peer_address(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  return ::getpeername(socket_of(s), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
         describe(addr, len, ip, port);
}

bool local_address(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  return ::getsockname(socket_of(s), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
         describe(addr, len, ip, port);
}

// On Windows SO_REUSEADDR would let another socket bind a port already in use, so the opposite
// option is set. It must come before bind.
void keep_port_exclusive(SocketHandle s) {
  const BOOL yes = TRUE;
  ::setsockopt(socket_of(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

void listen_with_longest_queue(SocketHandle s) { ::listen(socket_of(s), SOMAXCONN); }

// WSAPoll waits on sockets only, so the signal is a loopback datagram socket that sends to
// itself.
WakeSignal::WakeSignal() {
  start_sockets();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw socket_error("wake signal");
  // Stored before the steps that can throw: when a constructor throws, the members already built
  // are destroyed.
  read_ = UniqueSocket(static_cast<SocketHandle>(s));
  // The port stays 0, so bind picks a free one and getsockname reads it back into `addr`.
  // Connecting to that address lets wake() send without naming a target, and makes the socket
  // accept datagrams from itself only.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0)
    throw socket_error("wake signal");
  // Without this the last recv in drain() would wait for a datagram that may never come.
  u_long yes = 1;
  ::ioctlsocket(s, FIONBIO, &yes);
}

void WakeSignal::wake() {
  const char byte = 1;
  ::send(socket_of(read_.get()), &byte, 1, 0);
}

void WakeSignal::drain() {
  char drain[256];
  // Each recv takes one datagram, that is one wake: after two wakes it returns 1, 1 and then
  // SOCKET_ERROR, which ends the loop.
  while (::recv(socket_of(read_.get()), drain, sizeof drain, 0) > 0) {
  }
}

}  // namespace kav::platform
