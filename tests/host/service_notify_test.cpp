// The host's notes to a service manager, against a socket the test listens
// on as the manager would: readiness, and watchdog pings only while the PLC's
// cycle counter moves.
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "notify_listener.h"
#include "service_notify.h"

using namespace std::chrono_literals;

namespace {

struct Watchdog : testing::Test {
  NotifyListener manager;
  std::atomic<uint32_t> tick{1};
  std::mutex mutex;
  std::vector<std::string> warnings;

  std::unique_ptr<host::ServiceNotifier> notifier() {
    return std::make_unique<host::ServiceNotifier>([this] { return tick.load(); },
                                                   [this](const std::string& text) {
                                                     std::lock_guard<std::mutex> lock(mutex);
                                                     warnings.push_back(text);
                                                   });
  }
  std::string last_warning() {
    std::lock_guard<std::mutex> lock(mutex);
    return warnings.empty() ? "" : warnings.back();
  }
};

TEST_F(Watchdog, PingsOnlyWhileTheCyclesAdvance) {
  ASSERT_TRUE(manager.listening());
  setenv("WATCHDOG_USEC", "200000", 1); // checks every 50 ms
  auto service = notifier();
  service->ready("running");
  EXPECT_EQ(service->watchdog_ns(), 200000000);
  EXPECT_NE(manager.wait_for("READY=1", 2s).find("STATUS=running"), std::string::npos);

  // Cycles advance: pings come.
  std::atomic<bool> cycling{true};
  std::thread plc([&] {
    while (cycling) {
      ++tick;
      std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_NE(manager.wait_for("WATCHDOG=1", 2s), "");
  EXPECT_NE(manager.wait_for("WATCHDOG=1", 2s), "");
  cycling = false;
  plc.join();

  // Cycles stop: the pings already sent drain (one more at most is sent),
  // then none comes for several checks, and a warning says why.
  for (int i = 0; i < 100 && !manager.wait_for("WATCHDOG=1", 150ms).empty(); ++i) {
  }
  EXPECT_EQ(manager.wait_for("WATCHDOG=1", 400ms), "");
  EXPECT_NE(last_warning().find("no PLC cycle since tick " + std::to_string(tick.load())), std::string::npos)
      << last_warning();

  // They resume: pings again, and a line that says so.
  ++tick;
  EXPECT_NE(manager.wait_for("WATCHDOG=1", 2s), "");
  EXPECT_NE(last_warning().find("the PLC cycles again"), std::string::npos) << last_warning();

  service->stopping("stopping (quit)");
  EXPECT_NE(manager.wait_for("STOPPING=1", 2s), "");
  // No ping after the stop was announced.
  ++tick;
  EXPECT_EQ(manager.wait_for("WATCHDOG=1", 200ms), "");
  unsetenv("WATCHDOG_USEC");
}

TEST_F(Watchdog, WithoutWatchdogOnlyReadinessAndStop) {
  unsetenv("WATCHDOG_USEC");
  auto service = notifier();
  service->ready("running");
  EXPECT_EQ(service->watchdog_ns(), 0);
  EXPECT_NE(manager.wait_for("READY=1", 2s), "");
  ++tick;
  service->stopping("stopping");
  EXPECT_NE(manager.wait_for("STOPPING=1", 2s), "");
  for (const std::string& message : manager.messages())
    EXPECT_EQ(message.find("WATCHDOG=1"), std::string::npos) << message;
}

TEST(ServiceNotifier, WithoutAManagerNothingIsSent) {
  unsetenv("NOTIFY_SOCKET");
  setenv("WATCHDOG_USEC", "200000", 1);
  host::ServiceNotifier service([] { return 0u; }, [](const std::string&) {});
  service.ready("running");
  EXPECT_EQ(service.watchdog_ns(), 0); // no thread either
  service.stopping("stopping");
  unsetenv("WATCHDOG_USEC");
}

} // namespace
