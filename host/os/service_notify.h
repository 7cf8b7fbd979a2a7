// The host under a service manager: systemd's notification protocol through
// libsystemd. When the manager gave the host a NOTIFY_SOCKET (Type=notify),
// the host says READY=1 once the PLC runs and its own threads have started,
// and STOPPING=1 when it stops. When the unit asks for a watchdog
// (WatchdogSec=, which sets WATCHDOG_USEC), a thread checks the PLC's cycle
// counter four times per watchdog period and pings only when the counter
// moved since the last check: a PLC whose cycles stop is restarted by the
// manager, however alive the rest of the host looks.
//
// Without a manager (no NOTIFY_SOCKET), and on Windows, every call does
// nothing (see host_platform.h).
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace host {

class ServiceNotifier {
public:
  // `cycle_counter` reads the PLC's cycle counter from any thread; `warn`
  // prints a line for the person reading the service's log.
  ServiceNotifier(std::function<uint32_t()> cycle_counter, std::function<void(const std::string&)> warn);
  ~ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  // READY=1 with `status` as the status text; starts the watchdog when the
  // manager wants one.
  void ready(const std::string& status);
  // STOPPING=1; ends the watchdog first, so no ping follows.
  void stopping(const std::string& status);
  // The watchdog period the manager asked for, 0 without one.
  int64_t watchdog_ns() const { return watchdog_ns_; }

private:
  void watch();

  std::function<uint32_t()> cycle_counter_;
  std::function<void(const std::string&)> warn_;
  int64_t watchdog_ns_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

} // namespace host
