/*
 * Reports readiness and stopping to the service manager and, in between, pings its watchdog only
 * when the cycle counter has moved since the last check. ready() starts the watching thread if
 * there is a watchdog period; stopping() or the destructor ends it through stop_ and wake_.
 */
#include "service_notify.h"

#include <chrono>

#include "host_platform.h"

namespace host {

ServiceNotifier::ServiceNotifier(std::function<uint32_t()> cycle_counter,
                                 std::function<void(const std::string&)> warn)
    : cycle_counter_(std::move(cycle_counter)), warn_(std::move(warn)) {}

ServiceNotifier::~ServiceNotifier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void ServiceNotifier::ready(const std::string& status) {
  if (!platform::service_managed())
    return;
  platform::notify_ready(status);
  watchdog_ns_ = platform::service_watchdog_ns();
  if (watchdog_ns_ > 0 && !thread_.joinable()) {
    thread_ = std::thread([this] { watch(); });
    platform::name_thread(thread_, "host-watchdog");
  }
}

void ServiceNotifier::stopping(const std::string& status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined before the stopping notice, so no ping can follow it.
  if (thread_.joinable())
    thread_.join();
  if (platform::service_managed())
    platform::notify_stopping(status);
}

// Four checks per period: a ping withheld at one check still leaves the
// manager three quarters of a period of cycles before it gives up.
void ServiceNotifier::watch() {
  // A 20 s period gives a check every 5 s.
  const auto interval = std::chrono::nanoseconds(watchdog_ns_ / 4 > 0 ? watchdog_ns_ / 4 : 1);
  uint32_t last = cycle_counter_();
  bool stalled = false;
  std::unique_lock<std::mutex> lock(mutex_);
  // The lock is held except while waiting, so a callback that called stopping() would deadlock.
  while (!wake_.wait_for(lock, interval, [this] { return stop_; })) {
    const uint32_t now = cycle_counter_();
    // Tested for difference, not growth: a counter wrapping from 4294967295 to 0 still counts as
    // progress.
    if (now != last) {
      if (stalled)
        warn_("watchdog: the PLC cycles again (tick " + std::to_string(now) +
              "); pinging the service manager");
      platform::notify_watchdog("running, tick " + std::to_string(now));
      stalled = false;
    } else if (!stalled) {
      warn_("watchdog: no PLC cycle since tick " + std::to_string(now) +
            "; the service manager is not pinged and restarts the host if none comes");
      // Limits the warning to one per stall.
      stalled = true;
    }
    last = now;
  }
}

} // namespace host
