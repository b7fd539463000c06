/*
 * Waits on sockets, moves bytes without blocking and reads addresses through the POSIX calls,
 * turning each SocketHandle back into a descriptor with fd_of. A caller waits in wait_for_sockets
 * or wait_for_socket, then calls receive_now or send_now, which answer kWouldBlock when the socket
 * is not ready after all. WakeSignal is a pipe: its read end can stand in the same wait list as
 * the sockets, so that wake() ends a wait early and drain() makes it quiet again.
 */
#include "app/platform/sockets.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kav::platform {

namespace {

int fd_of(SocketHandle s) { return static_cast<int>(s); }

// The numeric flags make getnameinfo format the address without asking a name server. On failure
// `ip` and `port` keep their old values.
bool describe(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST] = {};
  char serv[NI_MAXSERV] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return false;
  ip = host;
  port = std::atoi(serv);
  return true;
}

}  // namespace

int close_socket(SocketHandle s) { return ::close(fd_of(s)); }

int wait_for_sockets(std::span<SocketWait> waits, int ms) {
  std::vector<pollfd> fds;
  fds.reserve(waits.size());
  for (const SocketWait& w : waits) {
    const short events = static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0));
    fds.push_back(pollfd{fd_of(w.socket), events, 0});
  }
  const int n = ::poll(fds.data(), fds.size(), ms);
  // Any returned event counts, so a hang-up or an error marks the entry ready even if only reading
  // was asked for. After a timeout or a failed poll every entry is set to false, which clears what
  // an earlier wait left.
  for (std::size_t i = 0; i < waits.size(); ++i) waits[i].ready = n > 0 && fds[i].revents != 0;
  // A signal looks like a timeout to the caller: 0 and nothing ready.
  if (n < 0) return errno == EINTR ? 0 : -1;
  return n;
}

bool wait_for_socket(SocketHandle s, bool write, int ms) {
  const short events = write ? POLLOUT : POLLIN;
  pollfd p{fd_of(s), events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    // POLLNVAL is not in the mask, so a descriptor that is not open gives false although poll
    // returns 1.
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// On a stream, 0 for a non-zero `n` means that the peer has finished sending; that is why "nothing
// there yet" needs its own value, kWouldBlock.
std::ptrdiff_t receive_now(SocketHandle s, char* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = ::recv(fd_of(s), buffer, n, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : -1;
  }
}

std::ptrdiff_t send_now(SocketHandle s, const char* data, std::size_t n) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which by default ends the process. The count may be less than `n`.
    const ssize_t sent = ::send(fd_of(s), data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : -1;
  }
}

void set_up_connection(SocketHandle s) {
  // Every receive and send passes MSG_DONTWAIT: the socket itself stays as it is.
  int yes = 1;
  ::setsockopt(fd_of(s), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

void shut_down(SocketHandle s) { ::shutdown(fd_of(s), SHUT_RDWR); }

// The peer reads the end of the data, while this side can still receive its answer.
void shut_down_sending(SocketHandle s) { ::shutdown(fd_of(s), SHUT_WR); }

bool peer_address(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage addr{};
  // Goes in as the room available and comes back as the real length of the address, which
  // describe() passes on.
  socklen_t len = sizeof addr;
  return ::getpeername(fd_of(s), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
         describe(addr, len, ip, port);
}

bool local_address(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  return ::getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
         describe(addr, len, ip, port);
}

// To matter for the port it must come before bind. On Linux the option lets a restarted server
// bind while old connections linger, yet still refuses a second listener on the port.
void keep_port_exclusive(SocketHandle s) {
  int yes = 1;
  ::setsockopt(fd_of(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void listen_with_longest_queue(SocketHandle s) { ::listen(fd_of(s), SOMAXCONN); }

WakeSignal::WakeSignal() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  // Both ends get their owners before anything else is done with them. O_NONBLOCK below matters at
  // each end: wake() must not hang on a full pipe, and drain() must come back from an empty one.
  read_ = UniqueSocket(fds[0]);
  write_ = UniqueSocket(fds[1]);
  for (int fd : fds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

void WakeSignal::wake() {
  const char byte = 1;
  // The result may be ignored when the pipe is full: the bytes already in it keep the read end
  // readable.
  [[maybe_unused]] const ssize_t n = ::write(fd_of(write_.get()), &byte, 1);
}

void WakeSignal::drain() {
  char drain[256];
  // Reads until the pipe is empty. After 300 wakes the reads give 256, 44 and then -1, which ends
  // the loop.
  while (::read(fd_of(read_.get()), drain, sizeof drain) > 0) {
  }
}

}  // namespace kav::platform
