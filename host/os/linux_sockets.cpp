// The host's sockets on Linux: what the network front ends need beyond
// their libraries (peer and local addresses, accept without inheritance, a
// listening wait that another thread ends through an eventfd).
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include "host_platform.h"
#include "linux_fd.h"

namespace host::platform {

// ---- Sockets -----------------------------------------------------------------------

bool parse_ipv4(const std::string& text, uint32_t& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
    return false;
  // Host byte order puts the first octet in the top byte. On text that does not parse, address
  // keeps its old value.
  address = ntohl(parsed.s_addr);
  return true;
}

// The bare IP goes into address, the same with the port is returned. If the peer can't be read,
// these are "?" and "?:0".
std::string socket_peer(int fd, std::string& address) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  char text[INET_ADDRSTRLEN] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  address = text;
  return address + ":" + std::to_string(ntohs(peer.sin_port));
}

int socket_local_port(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return 0;
  return ntohs(bound.sin_port);
}

// Close-on-exec is set in the same call, so a process started by another thread can't inherit the
// connection.
int socket_accept(int fd) { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

void socket_shutdown(int fd) { shutdown(fd, SHUT_RDWR); }

void socket_close(int fd) { close(fd); }

// A negative timeout becomes 0, because poll would wait on it without end. An interrupted wait
// returns 0 early, like a timeout; a hangup or socket error returns 1, so the next receive meets
// it.
int socket_wait_readable(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  const int ready = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (ready < 0)
    return errno == EINTR ? 0 : -1;
  return ready > 0 ? 1 : 0;
}

long socket_receive(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = recv(fd, buffer, size, 0);
    if (n >= 0 || errno != EINTR)
      return n < 0 ? -1 : static_cast<long>(n);
  }
}

bool socket_send_all(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE, not SIGPIPE. A send may take only part: of 1000
    // bytes, 600 taken leaves 400 for the next round.
    const ssize_t n = send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct ListenWaiter::State {
  int wake_fd = eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> woken{false};
  ~State() { close_fd(wake_fd); }
};

ListenWaiter::ListenWaiter() : state_(std::make_unique<State>()) {}
ListenWaiter::~ListenWaiter() = default;

// The eventfd is never read here, so once signalled it stays readable and ends later waits too. A
// wake wins over a connection that is ready at the same time.
bool ListenWaiter::wait(int fd) {
  for (;;) {
    if (state_->woken || state_->wake_fd < 0)
      return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {state_->wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (fds[1].revents || state_->woken)
      return false;
    if (fds[0].revents & POLLIN)
      return true;
  }
}

void ListenWaiter::wake_for_good() {
  // Set before the signal, so a waiter roused by the eventfd finds the flag true; the flag alone
  // would not end a poll already blocked.
  state_->woken = true;
  if (state_->wake_fd >= 0)
    signal_eventfd(state_->wake_fd);
}

} // namespace host::platform
