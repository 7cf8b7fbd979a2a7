// A front end of the host: something that shows the running program and
// changes it through the seam (seam.h): the web console, the Modbus server,
// the service's readiness and watchdog. Each lives in its own folder under
// host/ (host/README.md), with a function that adds its options to the
// one option table (options.h) and one that makes it from those options
// (null when its options leave it off). main.cpp lists them in its ordered
// steps: started after every other part runs, stopped in the reverse order
// before the runtime stops.
#pragma once

#include <string>

#include "event.h"
#include "seam.h"

namespace host {

class FrontEnd {
public:
  virtual ~FrontEnd() = default;
  // For messages: "web console", "Modbus server".
  virtual const char* name() const = 0;
  // Before the program starts, so that nothing a front end's options name
  // refuses a program that runs already (a cycle done, the retain files
  // written): check() holds what the options name against the program's
  // variables (a refusal is a usage error, exit 2), listen() takes the
  // front end's sockets (a port in use, exit 1). start() does what of them
  // was not done (after a program change).
  virtual bool check(const VariableList& /*variables*/, std::string& /*error*/) { return true; }
  virtual bool listen(std::string& /*error*/) { return true; }
  // Starts serving; false with one line in `error` when it cannot, which
  // stops the run. The seam outlives the front end.
  virtual bool start(const Seam& seam, std::string& error) = 0;
  // Stops serving and joins the front end's threads.
  virtual void stop() = 0;
  // What `status` says of it ("modbus 127.0.0.1:1502 2 clients, ..."); ""
  // for nothing.
  virtual std::string status() const { return {}; }
  // Adds its figures to each second's "stats" object (--stats), under its
  // own key; nothing by default.
  virtual void add_stats(Json& /*stats*/) const {}
  // Its figures as text for the --stats line ("modbus 2 clients, ..."); ""
  // for none. From any thread, started or not.
  virtual std::string stats_text() const { return {}; }
};

} // namespace host
