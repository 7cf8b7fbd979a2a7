// brevanti-host.exe's MQTT client under Wine (or Windows), on the JSON
// topics: birth, retained values, commands answered and refused, the last
// will of a host that is killed and the goodbye of a clean stop. The broker
// is Debian's mosquitto on the Linux side, started for these tests by a
// CTest fixture (mqtt_broker_fixture.sh), which leaves its port in a file;
// the observer is libmosquitto, built for Windows as the host's is. Each
// test has topics of its own on the shared broker.
#include <mosquitto.h>
#include <process.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "host_process.h"

using namespace std::chrono_literals;

namespace {

int broker_port() {
  std::ifstream file(std::string("Z:") + MQTT_BROKER_DIR + "/port");
  int port = 0;
  file >> port;
  return port;
}

// A client of its own thread: every message as "TOPIC PAYLOAD"; publishes
// go through the same thread (this libmosquitto has no locks of its own).
class Observer {
public:
  ~Observer() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (mosq_)
      mosquitto_destroy(mosq_);
  }

  bool connect(int port, const std::string& topic) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* o = static_cast<Observer*>(self);
      std::lock_guard<std::mutex> guard(o->mutex_);
      o->lines_.push_back(
          std::string(m->topic) + " " +
          std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)));
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<Observer*>(self)->subscribed_ = true;
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1) != MOSQ_ERR_SUCCESS)
      return false;
    thread_ = std::thread([this] { loop(); });
    for (int i = 0; i < 200 && !subscribed_; ++i)
      std::this_thread::sleep_for(20ms);
    return subscribed_;
  }

  void publish(const std::string& topic, const std::string& payload) {
    std::lock_guard<std::mutex> guard(mutex_);
    outgoing_.emplace_back(topic, payload);
  }

  // The next message after the last one matched whose line matches `pattern`.
  std::optional<std::string> wait_for(const std::string& pattern, std::chrono::milliseconds timeout = 20s) {
    const std::regex expression(pattern);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        for (; next_ < lines_.size(); ++next_)
          if (std::regex_search(lines_[next_], expression))
            return lines_[next_++];
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // Whether any message so far, or one within `timeout`, matches `pattern`.
  bool seen(const std::string& pattern, std::chrono::milliseconds timeout = 20s) {
    const std::regex expression(pattern);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const std::string& line : lines_)
          if (std::regex_search(line, expression))
            return true;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::string all() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string text;
    for (const std::string& line : lines_)
      text += line + "\n";
    return text;
  }

private:
  void loop() {
    while (!stop_) {
      std::vector<std::pair<std::string, std::string>> sending;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        sending.swap(outgoing_);
      }
      for (const auto& [topic, payload] : sending)
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                          false);
      if (mosquitto_loop(mosq_, 20, 1) != MOSQ_ERR_SUCCESS)
        mosquitto_reconnect(mosq_);
    }
  }

  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> subscribed_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::vector<std::pair<std::string, std::string>> outgoing_;
};

// Topics of this test alone on the shared broker.
std::string prefix_of(const char* test) {
  return std::string("win/") + test + "-" + std::to_string(_getpid());
}

bool start_host(HostProcess& host, int port, const std::string& prefix, std::vector<std::string> args) {
  std::vector<std::string> all{
      "--no-python",         "--duration", "90s", "--mqtt", "mqtt://127.0.0.1:" + std::to_string(port),
      "--mqtt-topic-prefix", prefix};
  all.insert(all.end(), args.begin(), args.end());
  return host.start(HOST_EXE, all) && host.wait_for("^mqtt: connected to ", 30s).has_value();
}

} // namespace

TEST(HostMqttWindows, BirthRetainedValuesAndTheWillOfAKilledHost) {
  const int port = broker_port();
  ASSERT_GT(port, 0) << "no broker: the fixture writes " << MQTT_BROKER_DIR << "/port";
  const std::string p = prefix_of("will");
  Observer observer;
  ASSERT_TRUE(observer.connect(port, p + "/#"));
  HostProcess host;
  ASSERT_TRUE(start_host(host, port, p, {"--simulate", "--travel", "1s", "--open-at", "0.3s"}))
      << host.all_output();
  EXPECT_TRUE(
      observer.wait_for("^" + p + "/status \\{\"state\":\"online\",\"program\":\".*\"cycle\":\"T#20ms\""))
      << observer.all();
  EXPECT_TRUE(observer.wait_for("^" + p + "/values/OPEN_LIMIT_NC \\{\"value\":true,\"tick\":"));
  EXPECT_TRUE(observer.wait_for("^" + p + "/values/MOTOR_RUN \\{\"value\":true")) << observer.all();
  // A later subscriber gets the retained values at once.
  Observer late;
  ASSERT_TRUE(late.connect(port, p + "/values/HOLD_TIMER.PT"));
  EXPECT_TRUE(late.wait_for("^" + p + "/values/HOLD_TIMER.PT \\{\"value\":\"T#10s\""));
  host.signal(9);
  host.wait_exit();
  EXPECT_TRUE(observer.wait_for("^" + p + "/status \\{\"state\":\"offline\"\\}$")) << observer.all();
}

TEST(HostMqttWindows, CommandsAreAnsweredAndACleanStopSaysOffline) {
  const int port = broker_port();
  ASSERT_GT(port, 0);
  const std::string p = prefix_of("commands");
  Observer observer;
  ASSERT_TRUE(observer.connect(port, p + "/#"));
  HostProcess host;
  ASSERT_TRUE(start_host(host, port, p, {"--mqtt-writes", "OPEN_REQUEST"})) << host.all_output();
  ASSERT_TRUE(observer.wait_for("^" + p + "/status \\{\"state\":\"online\""));
  observer.publish(p + "/set/OPEN_REQUEST", "TRUE");
  EXPECT_TRUE(
      observer.wait_for("^" + p + "/reply .*\"forced\":\"OPEN_REQUEST\",\"value\":\"TRUE\",\"by\":\"mqtt\""))
      << observer.all();
  observer.publish(p + "/set/OPEN_REQUEST", "maybe");
  EXPECT_TRUE(observer.wait_for("^" + p + "/reply .*\"error\":\"OPEN_REQUEST \\(BOOL\\): 'maybe': "));
  observer.publish(p + "/set/MOTOR_RUN", "TRUE");
  EXPECT_TRUE(observer.wait_for("^" + p + "/reply .*MOTOR_RUN is not writable over MQTT"));
  EXPECT_TRUE(observer.seen("^" + p + "/values/OPEN_REQUEST \\{\"value\":true")) << observer.all();
  host.send("quit");
  EXPECT_EQ(host.wait_exit(), 0) << host.all_output();
  EXPECT_TRUE(observer.wait_for("^" + p + "/status \\{\"state\":\"offline\"\\}$")) << observer.all();
}

TEST(HostMqttWindows, TlsIsRefusedWithTheReason) {
  HostProcess host;
  EXPECT_EQ(run_host_to_end({"--no-python", "--mqtt", "mqtts://127.0.0.1"}, host), 2) << host.all_output();
  EXPECT_TRUE(mentions(host.err_lines(), "this build has no TLS")) << host.all_output();
}
