// The host's sockets on Windows: what the network front ends need beyond
// their libraries, over Winsock (peer and local addresses, accept without
// inheritance, a listening wait that another thread ends through an event).
// clang-format off
// Winsock before <windows.h>, and both before anything that brings
// <windows.h> itself (<thread> does, through the thread library).
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "host_platform.h"
#include "win32_handle.h"

namespace host::platform {

// ---- Sockets -----------------------------------------------------------------------

namespace {

SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

} // namespace

bool parse_ipv4(const std::string& text, uint32_t& address) {
  // Four decimal numbers of 0-255, as inet_pton reads them (no leading
  // zeros' octal, no shortened forms).
  uint32_t value = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= text.size() || text[at++] != '.'))
      return false;
    const size_t start = at;
    unsigned number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
      number = number * 10 + static_cast<unsigned>(text[at++] - '0');
    if (at == start || number > 255 || (at - start > 1 && text[start] == '0'))
      return false;
    value = value << 8 | number;
  }
  if (at != text.size())
    return false;
  address = value;
  return true;
}

std::string socket_peer(int fd, std::string& address) {
  sockaddr_in peer{};
  int length = sizeof peer;
  address = "?";
  if (getpeername(as_socket(fd), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    const uint32_t a = ntohl(peer.sin_addr.s_addr);
    address = std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
              std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
  }
  return address + ":" + std::to_string(ntohs(peer.sin_port));
}

int socket_local_port(int fd) {
  sockaddr_in bound{};
  int length = sizeof bound;
  if (getsockname(as_socket(fd), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return 0;
  return ntohs(bound.sin_port);
}

int socket_accept(int fd) {
  const SOCKET client = accept(as_socket(fd), nullptr, nullptr);
  if (client == INVALID_SOCKET)
    return -1;
  // A socket accepted from one in WSAEventSelect mode inherits that mode
  // (non-blocking): the client's thread wants a plain blocking one.
  WSAEventSelect(client, nullptr, 0);
  u_long blocking = 0;
  ioctlsocket(client, FIONBIO, &blocking);
  SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(client);
}

void socket_shutdown(int fd) { shutdown(as_socket(fd), SD_BOTH); }

void socket_close(int fd) { closesocket(as_socket(fd)); }

int socket_wait_readable(int fd, int timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(as_socket(fd), &readable);
  timeval timeout{};
  timeout.tv_sec = timeout_ms < 0 ? 0 : timeout_ms / 1000;
  timeout.tv_usec = timeout_ms < 0 ? 0 : timeout_ms % 1000 * 1000;
  const int ready = select(0, &readable, nullptr, nullptr, &timeout);
  if (ready == SOCKET_ERROR)
    return -1;
  return ready > 0 ? 1 : 0;
}

long socket_receive(int fd, void* buffer, size_t size) {
  const int n = recv(as_socket(fd), static_cast<char*>(buffer), static_cast<int>(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool socket_send_all(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const int n = send(as_socket(fd), at, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR || n == 0)
      return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct ListenWaiter::State {
  Handle woken{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Handle readable{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

ListenWaiter::ListenWaiter() : state_(std::make_unique<State>()) {}
ListenWaiter::~ListenWaiter() = default;

bool ListenWaiter::wait(int fd) {
  State& s = *state_;
  if (!s.woken.value || !s.readable.value ||
      WSAEventSelect(as_socket(fd), s.readable.value, FD_ACCEPT) == SOCKET_ERROR)
    return false;
  HANDLE handles[2] = {s.woken.value, s.readable.value};
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

void ListenWaiter::wake_for_good() { SetEvent(state_->woken.value); }

} // namespace host::platform
