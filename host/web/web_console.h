// The web console, a front end of the host (front_end.h): an HTTP server
// (cpp-httplib) that serves one page from the assets compiled into the host,
// the JSON API of web_api.h and a stream of server-sent events
// (GET /api/events) carrying the values, status and new log records at most
// ten times a second.
//
// Threads: one accepts and waits for complete request heads (the gate of
// http_gate.h), a pool of normal-priority threads answers them (one per
// open event stream, 8 more for requests), and one builds the update every
// 100 ms for all streams at once. None of them touches the debugger
// section: values come from the seam's latest sample, forces go through
// the debug client, whose reader applies them, and log records come from
// the output layer's history.
//
// At the stream limit a page gets 503 for its stream and falls back to
// polling GET /api/values once a second; the refusals are counted in
// status.
//
// In main: add_web_options() beside the host's options; make_web_console()
// before startPLC, where it binds, so that a port in use stops the start
// and the start line can give the URL; then it runs as one of the front
// ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "front_end.h"
#include "options.h"
#include "web_api.h"
#include "web_security.h"

namespace host::web {

class GatedServer;

struct WebOptions {
  std::string http;         // --http [ADDR:]PORT; empty: no web console
  std::string token;        // --http-token
  std::string token_file;   // --http-token-file
  bool token_given = false; // --http-token was given (perhaps empty)
};

struct WebSettings {
  Endpoint endpoint;
  std::string token;
  size_t max_streams = 32;              // event streams open at once
  size_t max_body = size_t{16} * 1024;  // bytes of a request body
  int64_t update_period_ns = 100000000; // at most 10 updates a second
};

void add_web_options(OptionTable& table, WebOptions& options);
// The settings the options give. False (with the reason) for a bad
// address, an unreadable token file or one whose first line is empty or too
// short, an empty or too short token, a token that cannot travel in a
// header and a cookie, or an address beyond loopback without a token.
bool settings_from_options(const WebOptions& options, WebSettings& settings, std::string& error);

class WebConsole : public FrontEnd {
public:
  explicit WebConsole(WebSettings settings);
  ~WebConsole() override;
  WebConsole(const WebConsole&) = delete;
  WebConsole& operator=(const WebConsole&) = delete;

  const char* name() const override { return "web console"; }
  bool bind(std::string& error);
  // "http://127.0.0.1:8080/" with the port actually bound.
  std::string url() const;
  bool start(const Seam& seam, std::string& error) override;
  void stop() override;
  // "web console http://127.0.0.1:8080/, 2 clients (at most 32), 1 stream
  // refused, 3 stalled connections dropped"
  std::string status() const override;

private:
  void routes();
  void tick_loop();

  Json web_status() const;

  const WebSettings settings_;
  std::unique_ptr<GatedServer> server_;
  int port_ = 0;
  ApiContext context_;
  std::atomic<size_t> streams_{0};
  std::atomic<uint64_t> refused_streams_{0};

  // The latest update for every stream: its number and its text.
  mutable std::mutex hub_mutex_;
  std::condition_variable hub_wake_;
  uint64_t generation_ = 0;
  std::shared_ptr<const std::string> update_;
  bool stopping_ = false;

  std::thread ticker_;
};

// The web console the options ask for, bound to its address; null when
// --http is absent. False (with the reason) when it cannot listen.
bool make_web_console(const WebOptions& options, std::unique_ptr<WebConsole>& console, std::string& error);

} // namespace host::web
