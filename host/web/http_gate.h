// The web console's HTTP server: cpp-httplib's request handling behind an
// accept layer of our own, so that a slow, stalled or careless client
// cannot delay anyone else.
//
// cpp-httplib alone binds a pooled thread to each connection from its
// accept on: a socket that sends half a request line and stops holds a
// thread until the read times out, and sixty of them delay every other
// request by seconds. Here one thread (the gate) accepts and waits, with
// poll(), for each connection's complete request head (up to the blank
// line), and only then hands the connection to a pooled thread, which
// answers that one request with the library's own parser and routes
// (Server::process_request) and gives a kept-alive connection back to the
// gate. So:
//   - a connection has 2 s from its accept to send its request head; one
//     kept alive waits at most 2 s for its next request, whose head must
//     then come within 2 s of its first byte; stalled ones (a head begun)
//     are dropped and counted, idle ones (nothing sent: a browser's spare
//     connection, too) closed and counted apart;
//   - at most 256 connections wait for their heads at once; beyond that
//     the one waiting longest is dropped (an fd each, no thread);
//   - the body of a request (at most 16 KiB) must come within 2 s of its
//     head; a pooled thread waits at most that long for it;
//   - pooled threads: one per event stream (a stream holds its thread) and
//     8 for requests, so that streams never leave requests without one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_library.h"

namespace host::web {

struct GateSettings {
  int64_t head_ns = 2000000000;       // from the accept to the end of the request head
  int64_t keep_alive_ns = 2000000000; // a kept-alive connection's wait for its next request
  int64_t body_ns = 2000000000;       // from the head to the end of the body
  size_t most_waiting = 256;          // connections waiting for their heads at once
  size_t threads = 40;                // pooled threads that answer
};

struct GateCounts {
  uint64_t accepted = 0;
  uint64_t dropped = 0; // closed for a head begun and not ended in time (stalled)
  uint64_t idle = 0;    // closed for sending nothing in time (idle or spare)
  size_t waiting = 0;   // connections waiting for their heads now
};

class GatedServer : public httplib::Server {
public:
  explicit GatedServer(GateSettings settings);
  ~GatedServer() override;
  GatedServer(const GatedServer&) = delete;
  GatedServer& operator=(const GatedServer&) = delete;

  // Listens on `host` (a name or an address) and `port` (0: a free one);
  // the port, or -1 with errno. The port is held exclusively (the library's
  // own bind would add SO_REUSEPORT, with which a second host shared the
  // port; Winsock's SO_REUSEADDR would let another program take it), and
  // the backlog is the system's largest, which a burst of connections does
  // not overflow (the library's is 5).
  int listen_on(const std::string& host, int port);
  // After listen_on(): starts the gate and the pool. False (with the
  // reason) when the gate's wake-up socket cannot be made.
  bool start(std::string& error);
  // Closes the listening socket and every waiting connection, lets the
  // pooled threads finish what they answer (event streams end when their
  // handlers return) and joins every thread.
  void stop_serving();
  GateCounts counts() const;

  // One connection with the bytes read from it and not yet parsed.
  struct Connection {
    socket_t sock = INVALID_SOCKET;
    std::string buffer; // read ahead
    int64_t deadline_ns = 0;
    bool head_started = false; // a kept-alive connection's next head has begun
    size_t served = 0;         // requests answered on it
  };

private:
  void gate_loop();
  void accept_new(int64_t now_ns);
  // Reads what a waiting connection has; true when it goes on waiting.
  bool read_waiting(Connection& c, int64_t now_ns);
  void hand_over(Connection c);
  void answer(Connection c);
  void give_back(Connection c);
  void wake();
  void close_connection(Connection& c);

  const GateSettings settings_;
  std::thread gate_;
  std::unique_ptr<httplib::ThreadPool> pool_;
  socket_t wake_ = INVALID_SOCKET; // a loopback UDP socket connected to itself

  std::mutex mutex_;
  std::vector<Connection> returned_; // kept alive, back from the pool
  bool stopping_ = false;

  std::vector<Connection> waiting_; // the gate's own
  std::atomic<uint64_t> accepted_{0}, dropped_{0}, idle_{0};
  std::atomic<size_t> waiting_count_{0};
};

} // namespace host::web
