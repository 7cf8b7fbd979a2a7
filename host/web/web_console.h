// The web console: an HTTP server inside brevanti-host (cpp-httplib) that
// serves one page from the assets compiled into the host, the JSON API of
// web_api.h and a stream of server-sent events (GET /api/events) carrying
// the values, status and new log records at most ten times a second.
//
// Threads: one listens, a pool of normal-priority threads serves the
// clients (one per open event stream, the rest for requests), and one
// builds the update every 100 ms for all streams at once. None of them
// touches the debugger section: values come from LiveState's snapshot and
// forces go through the debug client, whose reader applies them.
//
// Order in main: configure (options) -> bind (before startPLC, so a port in
// use stops the start) -> attach (before the log reader starts) -> start
// (once every part of the host runs) -> stop (before the debug client
// stops).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console.h"
#include "live_state.h"
#include "options.h"
#include "web_api.h"
#include "web_security.h"

namespace httplib {
class Server;
}

namespace host::web {

struct WebSettings {
  Endpoint endpoint;
  std::string token;
  size_t max_streams = 32;            // event streams open at once
  size_t max_body = 16 * 1024;        // bytes of a request body
  int64_t update_period_ns = 100000000; // at most 10 updates a second
};

// From --http, --http-token and --http-token-file. False (with the reason)
// for a bad address, an unreadable or empty token file, or an address
// beyond loopback without a token.
bool settings_from_options(const Options& options, WebSettings& settings, std::string& error);

class WebConsole {
public:
  explicit WebConsole(WebSettings settings);
  ~WebConsole();
  WebConsole(const WebConsole&) = delete;
  WebConsole& operator=(const WebConsole&) = delete;

  bool bind(std::string& error);
  // "http://127.0.0.1:8080/" with the port actually bound.
  std::string url() const;
  void attach(DebugClient& debug, const VariableList& variables, LogReader* log, int64_t cycle_ns);
  void start(const HostParts& parts, const std::string& workdir);
  void stop();

  size_t streams() const { return streams_.load(); }

private:
  void routes();
  void tick_loop();

  const WebSettings settings_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::unique_ptr<LiveState> live_;
  ApiContext context_;
  std::atomic<size_t> streams_{0};

  // The latest update for every stream: its number and its text.
  mutable std::mutex hub_mutex_;
  std::condition_variable hub_wake_;
  uint64_t generation_ = 0;
  std::shared_ptr<const std::string> update_;
  bool stopping_ = false;

  std::thread listener_;
  std::thread ticker_;
};

} // namespace host::web
