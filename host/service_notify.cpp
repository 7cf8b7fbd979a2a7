/*
 * Tells systemd when the host is ready or stopping, and ties the watchdog ping to the PLC's
 * progress: watch() pings only when the cycle counter has moved since its previous check. ready()
 * starts that thread if a watchdog period is set; stopping() or the destructor ends it through
 * stop_ and wake_. Without BREVANTI_HAVE_SYSTEMD nothing is sent.
 */
#include "service_notify.h"

#include <stdlib.h>

#include <chrono>

#if defined(BREVANTI_HAVE_SYSTEMD)
#include <pthread.h>

#include <systemd/sd-daemon.h>
#endif

namespace host {

namespace {

void notify(const std::string& message) {
#if defined(BREVANTI_HAVE_SYSTEMD)
  sd_notify(0, message.c_str());
#else
  (void)message;
#endif
}

int64_t watchdog_period_ns() {
#if defined(BREVANTI_HAVE_SYSTEMD)
  uint64_t usec = 0;
  // systemd gives microseconds: 30000000 becomes 30000000000 ns. Zero (no watchdog) and negative
  // results (an error) both end as 0.
  if (sd_watchdog_enabled(0, &usec) > 0)
    return static_cast<int64_t>(usec) * 1000;
#endif
  return 0;
}

} // namespace

ServiceNotifier::ServiceNotifier(std::function<uint32_t()> cycle_counter,
                                 std::function<void(const std::string&)> warn)
    : cycle_counter_(std::move(cycle_counter)), warn_(std::move(warn)) {}

ServiceNotifier::~ServiceNotifier() {
  {
    // Setting stop_ under the mutex keeps watch() from missing the wake-up between testing it and
    // going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

bool ServiceNotifier::managed() {
#if defined(BREVANTI_HAVE_SYSTEMD)
  const char* socket = getenv("NOTIFY_SOCKET");
  return socket != nullptr && socket[0] != '\0';
#else
  return false;
#endif
}

void ServiceNotifier::ready(const std::string& status) {
  if (!managed())
    return;
  notify("READY=1\nSTATUS=" + status);
  watchdog_ns_ = watchdog_period_ns();
  if (watchdog_ns_ > 0 && !thread_.joinable()) {
    thread_ = std::thread([this] { watch(); });
#if defined(BREVANTI_HAVE_SYSTEMD)
    pthread_setname_np(thread_.native_handle(), "host-watchdog");
#endif
  }
}

void ServiceNotifier::stopping(const std::string& status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined first, so that no late ping replaces the stopping status with "running".
  if (thread_.joinable())
    thread_.join();
  if (managed())
    notify("STOPPING=1\nSTATUS=" + status);
}

// Four checks per period: a ping withheld at one check still leaves the
// manager three quarters of a period of cycles before it gives up.
void ServiceNotifier::watch() {
  const auto interval = std::chrono::nanoseconds(watchdog_ns_ / 4 > 0 ? watchdog_ns_ / 4 : 1);
  uint32_t last = cycle_counter_();
  bool stalled = false;
  // Held except while waiting, so warn_ must not call stopping(), which would block on it.
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, interval, [this] { return stop_; })) {
    const uint32_t now = cycle_counter_();
    // Tested for inequality, so a counter wrapping from 4294967295 to 0 still counts as progress.
    if (now != last) {
      notify("WATCHDOG=1\nSTATUS=running, tick " + std::to_string(now));
      if (stalled)
        warn_("watchdog: the PLC cycles again (tick " + std::to_string(now) +
              "); pinging the service manager");
      stalled = false;
    } else if (!stalled) {
      warn_("watchdog: no PLC cycle since tick " + std::to_string(now) +
            "; the service manager is not pinged and restarts the host if none comes");
      stalled = true;
    }
    last = now;
  }
}

} // namespace host
