// A fleet on one broker: N brevanti-host --simulate processes (default 50)
// publish every variable to one local mosquitto for S seconds (default 60),
// their doors opening and closing all the while, and one subscriber takes
// every value. It reports the messages per second through the broker, the
// change-to-delivery latency at the subscriber (from the cycle start a value
// was sampled in, its "time", to its arrival: p50, p99, max), the broker's
// CPU, and the periods the hosts' PLCs lost, against a run of the same fleet
// without MQTT.
//
// Usage: brevanti_mqtt_fleet [--hosts N] [--seconds S] [--rate R]
// (--rate: the hosts' --mqtt-rate, default their own default of 10)
#include <mosquitto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "mqtt_broker.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int64_t wall_ms() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// "2027-01-03T04:05:06.789Z" as milliseconds since the epoch; -1 if not.
int64_t iso_ms(const char* text) {
  tm t{};
  int ms = 0;
  if (sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
             &t.tm_sec, &ms) != 7)
    return -1;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

// User and system time of a process in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14)
      utime = std::stol(field);
    if (i == 15)
      stime = std::stol(field);
  }
  return utime + stime;
}

// The subscriber: counts the values and keeps their latencies.
struct Subscriber {
  std::mutex mutex;
  std::vector<int64_t> latencies_ms;
  std::atomic<uint64_t> messages{0};
  std::atomic<bool> counting{false};

  static void on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto* s = static_cast<Subscriber*>(self);
    s->messages++;
    if (!s->counting || !message->payload)
      return;
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<size_t>(message->payloadlen));
    const size_t at = payload.find("\"time\":\"");
    if (at == std::string::npos)
      return;
    const int64_t sampled = iso_ms(payload.c_str() + at + 8);
    if (sampled < 0)
      return;
    std::lock_guard<std::mutex> guard(s->mutex);
    s->latencies_ms.push_back(wall_ms() - sampled);
  }
};

struct Fleet {
  std::vector<std::unique_ptr<HostProcess>> hosts;
  uint64_t periods_lost = 0;
  long host_ticks = 0;
};

// Starts the fleet, runs it for `seconds`, and reads each host's periods lost.
bool run_fleet(Fleet& fleet, int count, int seconds, const std::string& url, const std::string& rate,
               const fs::path& base) {
  for (int i = 0; i < count; ++i) {
    const fs::path dir = base / ("host-" + std::to_string(i));
    fs::create_directories(dir);
    std::vector<std::string> args = {"--library", HOST_LIBRARY, "--vars", HOST_VARS, "--workdir",
                                     dir.string(), "--no-python", "--simulate", "--travel", "2s",
                                     // A door cycle is 2 s opening, 10 s held, 2 s closing.
                                     "--open-at", "1s,16s,31s,46s,61s,76s,91s,106s"};
    if (!url.empty()) {
      args.insert(args.end(), {"--mqtt", url, "--mqtt-topic-prefix", "fleet/host-" + std::to_string(i),
                               "--mqtt-client-id", "fleet-" + std::to_string(i)});
      if (!rate.empty())
        args.insert(args.end(), {"--mqtt-rate", rate});
    }
    auto host = std::make_unique<HostProcess>();
    if (!host->start(HOST_EXE, args)) {
      fprintf(stderr, "cannot start host %d\n", i);
      return false;
    }
    fleet.hosts.push_back(std::move(host));
  }
  for (auto& host : fleet.hosts)
    if (!host->wait_for(url.empty() ? "^started " : "^mqtt: connected to ", 30s)) {
      fprintf(stderr, "a host did not start:\n%s\n", host->all_output().c_str());
      return false;
    }
  std::vector<long> before;
  for (auto& host : fleet.hosts)
    before.push_back(cpu_ticks(host->pid()));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::regex lost("(\\d+) periods? lost");
  for (size_t i = 0; i < fleet.hosts.size(); ++i) {
    HostProcess& host = *fleet.hosts[i];
    fleet.host_ticks += cpu_ticks(host.pid()) - before[i];
    host.send("status");
    const auto line = host.wait_for("^status: tick ", 10s);
    std::smatch match;
    if (line && std::regex_search(*line, match, lost))
      fleet.periods_lost += std::stoull(match[1]);
  }
  for (auto& host : fleet.hosts)
    host->send("quit");
  for (auto& host : fleet.hosts)
    host->wait_exit(30s);
  return true;
}

int64_t percentile(std::vector<int64_t>& values, double p) {
  if (values.empty())
    return -1;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

int run(int argc, char** argv) {
  int count = 50, seconds = 60;
  std::string rate;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--hosts") && i + 1 < argc)
      count = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--rate") && i + 1 < argc)
      rate = argv[++i];
    else {
      fprintf(stderr, "usage: %s [--hosts N] [--seconds S] [--rate R]\n", argv[0]);
      return 2;
    }
  }
  const fs::path base = fs::temp_directory_path() / ("brevanti-mqtt-fleet-" + std::to_string(getpid()));
  fs::create_directories(base);
  fs::current_path(base);
  const long hz = sysconf(_SC_CLK_TCK);

  // Without MQTT first: the periods the fleet loses on this machine anyway.
  Fleet alone;
  if (!run_fleet(alone, count, seconds, "", "", base / "alone"))
    return 1;

  Broker broker;
  if (!broker.start({"max_queued_messages 100000"})) {
    fprintf(stderr, "cannot start mosquitto:\n%s\n", broker.output().c_str());
    return 1;
  }
  mosquitto_lib_init();
  Subscriber subscriber;
  mosquitto* sub = mosquitto_new("fleet-subscriber", true, &subscriber);
  mosquitto_message_callback_set(sub, Subscriber::on_message);
  if (mosquitto_connect(sub, "127.0.0.1", broker.port(), 60) != MOSQ_ERR_SUCCESS ||
      mosquitto_subscribe(sub, nullptr, "fleet/+/values/#", 0) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(sub) != MOSQ_ERR_SUCCESS) {
    fprintf(stderr, "the subscriber cannot connect\n");
    return 1;
  }
  Fleet fleet;
  std::thread counter([&] {
    // Counts from the moment every host is connected (the births are over).
    std::this_thread::sleep_for(5s);
    subscriber.counting = true;
  });
  const long broker_before = cpu_ticks(broker.pid());
  const uint64_t messages_before = subscriber.messages;
  const auto started = std::chrono::steady_clock::now();
  const bool ran = run_fleet(fleet, count, seconds, broker.url(), rate, base / "mqtt");
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long broker_ticks = cpu_ticks(broker.pid()) - broker_before;
  const uint64_t messages = subscriber.messages - messages_before;
  counter.join();
  mosquitto_loop_stop(sub, true);
  mosquitto_destroy(sub);
  if (!ran)
    return 1;

  std::vector<int64_t> latencies;
  {
    std::lock_guard<std::mutex> guard(subscriber.mutex);
    latencies = subscriber.latencies_ms;
  }
  printf("%d hosts, %d s, --mqtt-rate %s, one mosquitto on loopback, one subscriber to every value\n", count,
         seconds, rate.empty() ? "10 (default)" : rate.c_str());
  printf("messages through the broker    %.0f/s (%llu values in %.1f s, with the hosts' start and stop)\n",
         static_cast<double>(messages) / elapsed, static_cast<unsigned long long>(messages), elapsed);
  const int64_t p50 = percentile(latencies, 0.50), p99 = percentile(latencies, 0.99),
                max = latencies.empty() ? -1 : *std::max_element(latencies.begin(), latencies.end());
  printf("change-to-delivery latency     p50 %lld ms, p99 %lld ms, max %lld ms (%zu values)\n",
         static_cast<long long>(p50), static_cast<long long>(p99), static_cast<long long>(max),
         latencies.size());
  printf("broker CPU                     %.1f %% of one core\n",
         100.0 * static_cast<double>(broker_ticks) / static_cast<double>(hz) / elapsed);
  printf("hosts' CPU (all of them)       %.1f %% of one core with MQTT, %.1f %% without\n",
         100.0 * static_cast<double>(fleet.host_ticks) / static_cast<double>(hz) / seconds,
         100.0 * static_cast<double>(alone.host_ticks) / static_cast<double>(hz) / seconds);
  printf("periods lost (all hosts)       %llu with MQTT, %llu without\n",
         static_cast<unsigned long long>(fleet.periods_lost),
         static_cast<unsigned long long>(alone.periods_lost));
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(base);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fprintf(stderr, "brevanti_mqtt_fleet: %s\n", e.what());
    return 1;
  }
}
