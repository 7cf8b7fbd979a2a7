/*
 * Moves connections between one gate thread and a thread pool. gate_loop() owns waiting_ and polls
 * its sockets; once a head is complete, hand_over() queues the connection and answer() serves one
 * request through a ConnectionStream. A kept-alive connection comes back through returned_,
 * guarded by mutex_, and a byte on the wake socket makes the gate collect it. A Connection has one
 * owner at a time, and whoever holds it must close it or pass it on. listen_on() must succeed
 * before start(), and stop_serving() joins the gate before it shuts the pool down.
 */
#include "http_gate.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "host_platform.h"

// The sockets' own calls, which cpp-httplib's header brings on Windows.
#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>

#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace host::web {

namespace {

// Bytes read from a connection at a time, and the longest head waited for
// (the library refuses longer ones itself).
constexpr size_t kChunk = 4096;
// At 10240 bytes without a blank line read_waiting() stops waiting. It checks after appending, so
// a buffer can pass this limit by less than one chunk.
constexpr size_t kMostHead = 8192 + 2048;

int64_t now_ns() { return platform::monotonic_ns(); }

int poll_sockets(pollfd* fds, size_t count, int timeout_ms) {
#ifdef _WIN32
  return WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
#else
  return ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
#endif
}

// Rounds up: 1500000 ns gives 2 ms. Rounded down, the last fraction of a millisecond would become
// 0 and the gate would spin until the deadline. A deadline already past gives 0, a poll that does
// not wait.
int poll_ms(int64_t ns) {
  return ns <= 0 ? 0 : static_cast<int>(std::min<int64_t>((ns + 999999) / 1000000, 60000));
}

bool would_block() {
#ifdef _WIN32
  return WSAGetLastError() == WSAEWOULDBLOCK;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

void set_nonblocking(socket_t sock) {
#ifdef _WIN32
  u_long on = 1;
  ioctlsocket(sock, FIONBIO, &on);
#else
  fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
#endif
}

// Waits for `events` on `sock` for up to `timeout_ms`: true when they came.
bool wait_for(socket_t sock, short events, int timeout_ms) {
  pollfd p{};
  p.fd = sock;
  p.events = events;
  for (;;) {
    const int ready = poll_sockets(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR)
      continue;
    return ready > 0;
  }
}

// Leaves ip and port as they were when a call fails. The numeric flags keep getnameinfo() from
// asking a name server, which could hold up the thread.
void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* a = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? getpeername(sock, a, &length) : getsockname(sock, a, &length)) != 0)
    return;
  char host[64] = "", service[16] = "";
  if (getnameinfo(a, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) ==
      0) {
    ip = host;
    port = atoi(service);
  }
}

// A blank line ends the head: CRLF CRLF, or bare LFs as lenient parsers
// (and the library) take them.
bool head_complete(const std::string& buffer) {
  // Looks at what follows each LF. In "Host: x\r\n\r\n" the first LF is followed by CR, so `next`
  // skips to the second LF and the head is complete. If the buffer ends after that CR, `next`
  // equals the size and the answer is false until more arrives.
  for (size_t at = buffer.find('\n'); at != std::string::npos; at = buffer.find('\n', at + 1)) {
    const size_t next = at + 1 < buffer.size() && buffer[at + 1] == '\r' ? at + 2 : at + 1;
    if (next < buffer.size() && buffer[next] == '\n')
      return true;
  }
  return false;
}

// A connection as the library's request handling reads and writes it: the
// bytes the gate read ahead first, then the socket, with a deadline for
// every read (the body must come by then) and a time-out for every write.
class ConnectionStream : public httplib::Stream {
public:
  ConnectionStream(GatedServer::Connection& c, int64_t read_deadline_ns, int write_timeout_ms)
      : c_(c), read_deadline_ns_(read_deadline_ns), write_timeout_ms_(write_timeout_ms) {}

  bool is_readable() const override {
    // Bytes read ahead count as readable without asking the socket, which may have nothing more to
    // send. After the deadline the time-out is 0, so only what has already arrived counts.
    return offset_ < c_.buffer.size() || wait_for(c_.sock, POLLIN, poll_ms(read_deadline_ns_ - now_ns()));
  }
  bool is_writable() const override {
    if (!wait_for(c_.sock, POLLOUT, write_timeout_ms_))
      return false;
    // Still there: nothing to read, or something that is not its end.
    if (!wait_for(c_.sock, POLLIN, 0))
      return true;
    char byte;
    // MSG_PEEK leaves the byte in place for a later read(); a result of 0 means that the peer has
    // closed its side.
    return recv(c_.sock, &byte, 1, MSG_PEEK) > 0;
  }
  ssize_t read(char* ptr, size_t size) override {
    // The socket is read only when the buffer is used up; offset_ then restarts at 0 with the new
    // chunk. A caller may therefore get fewer bytes than it asked for.
    if (offset_ == c_.buffer.size()) {
      c_.buffer.clear();
      offset_ = 0;
      for (;;) {
        char chunk[kChunk];
        const ssize_t n = httplib::detail::read_socket(c_.sock, chunk, sizeof chunk, 0);
        if (n > 0) {
          c_.buffer.assign(chunk, static_cast<size_t>(n));
          break;
        }
        // The socket is non-blocking, so "nothing yet" leads to a wait in is_readable() until the
        // read deadline. The end of the connection returns 0; an error or a missed deadline
        // returns -1.
        if (n == 0 || !would_block() || !is_readable())
          return n == 0 ? 0 : -1;
      }
    }
    const size_t n = std::min(size, c_.buffer.size() - offset_);
    memcpy(ptr, c_.buffer.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    size_t sent = 0;
    // A non-blocking send may take only part of the data, so the loop goes on from `sent`. The
    // time-out applies to each wait, not to the whole write; the result is the full size or -1.
    while (sent < size) {
      const ssize_t n = httplib::detail::send_socket(c_.sock, ptr + sent, size - sent, kSendFlags);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n == 0 || !would_block() || !wait_for(c_.sock, POLLOUT, write_timeout_ms_))
        return -1;
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(c_.sock, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(c_.sock, false, ip, port);
  }
  socket_t socket() const override { return c_.sock; }

  // What was read ahead and not parsed: the start of a next request.
  void keep_the_rest() { c_.buffer.erase(0, offset_); }

private:
#ifdef _WIN32
  static constexpr int kSendFlags = 0;
#else
  // Without this flag, writing to a connection the client has closed raises SIGPIPE, which ends
  // the process by default.
  static constexpr int kSendFlags = MSG_NOSIGNAL;
#endif
  GatedServer::Connection& c_;
  size_t offset_ = 0;
  const int64_t read_deadline_ns_;
  const int write_timeout_ms_;
};

// A UDP socket on loopback connected to itself: a byte sent wakes the
// gate's poll() on every system.
socket_t make_wake_socket() {
  const socket_t sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (sock == INVALID_SOCKET)
    return sock;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* a = reinterpret_cast<sockaddr*>(&address);
  // The port is left 0, so bind() picks a free one and getsockname() finds it out for connect().
  // Once connected, send() needs no address and the socket takes datagrams from itself only.
  if (bind(sock, a, sizeof address) != 0 || getsockname(sock, a, &length) != 0 ||
      connect(sock, a, length) != 0) {
    httplib::detail::close_socket(sock);
    return INVALID_SOCKET;
  }
  set_nonblocking(sock);
  return sock;
}

} // namespace

GatedServer::GatedServer(GateSettings settings) : settings_(settings) {}

int GatedServer::listen_on(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
    return -1;
  int bound = -1;
  int failure = 0;
  // Tries the addresses in turn and stops at the first that binds and listens; a name with both
  // IPv6 and IPv4 addresses is served on one of them.
  for (addrinfo* a = found; a && bound < 0; a = a->ai_next) {
#ifdef _WIN32
    const socket_t sock = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (sock == INVALID_SOCKET)
      continue;
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    // SOCK_CLOEXEC keeps a program started by the host from inheriting the listening socket and so
    // holding the port after the host ends.
    const socket_t sock = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (sock == INVALID_SOCKET)
      continue;
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::bind(sock, a->ai_addr, static_cast<socklen_t>(a->ai_addrlen)) == 0 &&
        ::listen(sock, SOMAXCONN) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      // Read back from the socket, since for port 0 the system has chosen the number. svr_sock_
      // belongs to the library's Server; the gate polls it and accepts from it.
      bound = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
      svr_sock_ = sock;
    } else {
      failure = errno;
      httplib::detail::close_socket(sock);
    }
  }
  freeaddrinfo(found);
  // Restored last because closing sockets and freeing the list may change errno in between.
  errno = failure;
  return bound;
}

GatedServer::~GatedServer() { stop_serving(); }

bool GatedServer::start(std::string& error) {
  wake_ = make_wake_socket();
  if (wake_ == INVALID_SOCKET) {
    error = std::string("cannot make the web console's wake-up socket: ") + strerror(errno);
    return false;
  }
  // accept_new() accepts until nothing is pending; on a blocking listener that last accept() would
  // hold the gate.
  set_nonblocking(svr_sock_);
  // The pool must exist before the gate runs, as the gate may call hand_over() at once.
  pool_ = std::make_unique<httplib::ThreadPool>(settings_.threads);
  gate_ = std::thread([this] { gate_loop(); });
  platform::name_thread(gate_, "host-web");
  return true;
}

void GatedServer::stop_serving() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A second call returns here, so the destructor may follow an explicit stop.
    if (stopping_)
      return;
    stopping_ = true;
  }
  wake();
  if (gate_.joinable())
    gate_.join();
  if (pool_)
    pool_->shutdown(); // runs what is queued: each closes its connection
  // No lock is needed: the gate and the pool's threads have ended, and nothing else touches
  // returned_.
  for (Connection& c : returned_)
    close_connection(c);
  returned_.clear();
  const socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
  if (listener != INVALID_SOCKET)
    httplib::detail::close_socket(listener);
  if (wake_ != INVALID_SOCKET)
    httplib::detail::close_socket(wake_);
  wake_ = INVALID_SOCKET;
}

// Four separate loads, so the figures can be slightly out of step with each other.
GateCounts GatedServer::counts() const {
  return {accepted_.load(), dropped_.load(), idle_.load(), waiting_count_.load()};
}

void GatedServer::wake() {
  const char byte = 1;
  if (wake_ != INVALID_SOCKET)
    send(wake_, &byte, 1, 0);
}

void GatedServer::close_connection(Connection& c) {
  // The socket is marked invalid once closed, so a second call on the same Connection does nothing
  // and cannot close a number the system has since reused.
  if (c.sock == INVALID_SOCKET)
    return;
#ifdef _WIN32
  shutdown(c.sock, SD_BOTH);
#else
  shutdown(c.sock, SHUT_RDWR);
#endif
  httplib::detail::close_socket(c.sock);
  c.sock = INVALID_SOCKET;
}

void GatedServer::gate_loop() {
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (stopping_)
        break;
      for (Connection& c : returned_)
        waiting_.push_back(std::move(c));
      returned_.clear();
    }
    int64_t now = now_ns();
    // A returned connection may hold its next head already (pipelining).
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      // Tested before the deadline, so a complete head is answered even if its time has just run
      // out.
      if (head_complete(it->buffer)) {
        hand_over(std::move(*it));
        it = waiting_.erase(it);
      } else if (it->deadline_ns <= now) {
        // A head begun and not ended is a stalled client; a connection that
        // sent nothing may be a browser's spare one, idle.
        ++(it->buffer.empty() ? idle_ : dropped_);
        close_connection(*it);
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    waiting_count_ = waiting_.size();
    // The poll ends at the earliest deadline, or after 60 s if none comes sooner.
    int64_t next = now + 60000000000;
    for (const Connection& c : waiting_)
      next = std::min(next, c.deadline_ns);
    fds.assign(2 + waiting_.size(), pollfd{});
    fds[0].fd = wake_;
    fds[1].fd = svr_sock_;
    for (size_t i = 0; i < waiting_.size(); ++i)
      fds[2 + i].fd = waiting_[i].sock;
    for (pollfd& p : fds)
      p.events = POLLIN;
    const int ready = poll_sockets(fds.data(), fds.size(), poll_ms(next - now));
    // A time-out or an interrupted poll goes back to the top, where expired connections are
    // closed.
    if (ready <= 0)
      continue;
    now = now_ns();
    if (fds[0].revents) {
      char drain[64];
      // Ends when the non-blocking socket is empty. Several wake-ups are drained together, as one
      // pass collects all of returned_.
      while (recv(wake_, drain, sizeof drain, 0) > 0) {
      }
    }
    // The waiting ones first: the indices hold until the list changes.
    std::vector<Connection> still;
    still.reserve(waiting_.size());
    for (size_t i = 0; i < waiting_.size(); ++i) {
      Connection& c = waiting_[i];
      // On false, read_waiting() has closed the connection or moved it to the pool, so it must not
      // be kept. Errors and hang-ups also show in revents and are found by the read.
      if (fds[2 + i].revents == 0 || read_waiting(c, now))
        still.push_back(std::move(c));
    }
    waiting_ = std::move(still);
    if (fds[1].revents)
      accept_new(now);
  }
  for (Connection& c : waiting_)
    close_connection(c);
  waiting_.clear();
  waiting_count_ = 0;
}

void GatedServer::accept_new(int64_t now_ns) {
  for (;;) {
    const socket_t sock = accept(svr_sock_, nullptr, nullptr);
    if (sock == INVALID_SOCKET)
      return;
    ++accepted_;
    set_nonblocking(sock);
    if (waiting_.size() >= settings_.most_waiting) {
      // The one waiting longest is the likeliest to be stalled.
      auto oldest =
          std::min_element(waiting_.begin(), waiting_.end(), [](const Connection& a, const Connection& b) {
            return a.deadline_ns < b.deadline_ns;
          });
      // Counted as dropped even if it had sent nothing. Making room first keeps the list within
      // most_waiting.
      ++dropped_;
      close_connection(*oldest);
      waiting_.erase(oldest);
    }
    Connection c;
    c.sock = sock;
    c.deadline_ns = now_ns + settings_.head_ns;
    waiting_.push_back(std::move(c));
  }
}

bool GatedServer::read_waiting(Connection& c, int64_t now_ns) {
  char chunk[kChunk];
  // One chunk per pass, so a busy sender cannot keep the gate from the others; poll() reports what
  // is left again.
  const ssize_t n = httplib::detail::read_socket(c.sock, chunk, sizeof chunk, 0);
  if (n < 0 && would_block())
    return true;
  if (n <= 0) {
    close_connection(c); // the client went away
    return false;
  }
  // A new connection keeps the deadline set at its accept, and later bytes never extend a head
  // already begun, so sending slowly gains no time.
  if (!c.head_started && c.served > 0) {
    // A kept-alive connection's next request begins: its head by 2 s from now.
    c.head_started = true;
    c.deadline_ns = now_ns + settings_.head_ns;
  }
  c.buffer.append(chunk, static_cast<size_t>(n));
  if (!head_complete(c.buffer) && c.buffer.size() < kMostHead)
    return true;
  hand_over(std::move(c)); // a head too long is the library's to refuse
  return false;
}

void GatedServer::hand_over(Connection c) {
  // The task holds a copy because std::function must be copyable. Connection has no destructor
  // that closes the socket, so the spare copies do no harm.
  pool_->enqueue([this, c]() mutable { answer(std::move(c)); });
}

void GatedServer::answer(Connection c) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Tasks still queued when the pool shuts down end here without being answered.
    if (stopping_) {
      close_connection(c);
      return;
    }
  }
  bool closed = false;
  bool kept = false;
  {
    ConnectionStream stream(c, now_ns() + settings_.body_ns,
                            static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
    // With a maximum of 5, the fifth request has served == 4 and is the last; the library is told
    // so that it can announce the close.
    const bool last = c.served + 1 >= keep_alive_max_count_;
    kept = process_request(stream, last, closed, nullptr) && !closed && !last;
    // Drops only the bytes the parser used: of 300 read with 180 used, 120 stay as the start of
    // the next request. It must be the stream's last call, since offset_ is not reset.
    stream.keep_the_rest();
  }
  ++c.served;
  if (!kept) {
    close_connection(c);
    return;
  }
  // Bytes left over mean that the next head has begun, so it gets head_ns instead of the idle
  // wait.
  c.head_started = !c.buffer.empty();
  c.deadline_ns = now_ns() + (c.head_started ? settings_.head_ns : settings_.keep_alive_ns);
  give_back(std::move(c));
}

void GatedServer::give_back(Connection c) {
  {
    // Checking stopping_ and adding to the list under one lock ensures that stop_serving() finds
    // the connection in returned_ or that it is closed here.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!stopping_) {
      returned_.push_back(std::move(c));
      wake();
      return;
    }
  }
  close_connection(c);
}

} // namespace host::web
