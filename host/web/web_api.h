// The web console's JSON API, as plain functions from a request to a
// response, so that the HTTP server only routes and the handlers can be
// tested and fuzzed without a socket. Names follow --json and USAGE.md.
//
//   GET  /api/variables                 every variable: name, type, value, forced
//   GET  /api/variables/NAME            one variable (404 when unknown)
//   POST /api/variables/NAME/force      {"value":"T#2s"}: an IEC literal, checked by
//                                       the console's parser (400 when it is not one)
//   POST /api/variables/NAME/release    409 when it is not forced
//   GET  /api/log?from=SEQ&limit=N      the log records of the host's history from
//                                       index SEQ on, oldest first
//   GET  /api/status                    cycle, samples, door, forces, log, Python, sync
//   GET  /api/values                    what an event stream's update carries: tick,
//                                       values, ms, forced, time_ms, status (for a
//                                       page that polls when it gets no stream)
//   POST /api/door/open                 an open request (409 without --simulate)
//   POST /api/program                   {"library":"NAME","retain_replace":false}: load the
//                                       library NAME of the --program-dir directory in place
//                                       of the running program (403 without --program-dir,
//                                       409 when refused, 202 once it passed and switches)
//
// Every error is {"error":"..."} with a status that fits.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>

#include "event.h"
#include "seam.h"

namespace host::web {

struct ApiRequest {
  std::string method; // GET or POST
  std::string path;   // decoded, without the query
  std::string body;
  std::map<std::string, std::string> params; // the query: from, limit for /api/log
};

struct ApiResponse {
  int status = 200;
  Json body;
};

// What the handlers act on; absent parts of the seam are null.
struct ApiContext {
  Seam seam;
  std::string workdir;             // where the retain files live
  std::function<size_t()> clients; // event streams open now
  // The server's own figures for status's "web" (clients, limits, counts);
  // without it, "web" holds the clients alone.
  std::function<Json()> web;
  std::string instance; // changes when the host restarts
};

ApiResponse handle_api(const ApiContext& context, const ApiRequest& request);

// Pieces the event stream sends.
Json values_json(const ApiContext& context, const Sample& sample);
Json status_json(const ApiContext& context);
// An update: the latest sample's values (values_json), time_ms (the host's
// wall clock) and status.
Json update_json(const ApiContext& context);
// The log records of the history from index `from` on, at most `limit`:
// {"first","next","records":[...]}; `next` is where to go on from.
Json log_json(const ApiContext& context, uint64_t from, size_t limit);

// The most log records one answer carries.
constexpr size_t kMostLogRecords = 1000;

} // namespace host::web
