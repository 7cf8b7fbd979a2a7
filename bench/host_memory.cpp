// The host's resident memory while it serves: runs brevanti-host on the
// Config0 library with --simulate, the web console and the Modbus server on
// free loopback ports and the MQTT client publishing every variable to a
// mosquitto of its own (with a mosquitto_sub counting what arrives), lets
// web clients (status polls and an event stream) and Modbus clients poll it
// for some seconds, and prints the host's VmRSS
// and VmHWM against the 16 MB it should stay within, once with the Python
// worker (the default; Config0 has no Python blocks, so its interpreter is
// never loaded) and once with --no-python.
//
// Usage: brevanti_host_memory [--seconds S] [--clients N] [--host PATH]
// (--host: another build's brevanti-host, to compare with this one's)
#include <httplib.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host_probe.h"
#include "host_process.h"
#include "mqtt_broker.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr long kLimitKb = 16L * 1024;

struct Run {
  long rss_kb = 0;
  long hwm_kb = 0;
  uint64_t web_requests = 0;
  uint64_t web_updates = 0;
  uint64_t modbus_requests = 0;
  uint64_t mqtt_messages = 0;
  uint64_t failures = 0;
};

Run run_once(const std::string& host_exe, bool python, int seconds, int clients, const fs::path& directory) {
  fs::create_directories(directory);
  fs::current_path(directory);
  Broker broker;
  HostProcess subscriber;
  if (!broker.start() || !subscribe(subscriber, broker.port(), {"memory/#"})) {
    fprintf(stderr, "cannot start mosquitto and mosquitto_sub:\n%s\n", broker.output().c_str());
    exit(1);
  }
  std::vector<std::string> args = {"--library",   HOST_LIBRARY,
                                   "--vars",      HOST_VARS,
                                   "--workdir",   directory.string(),
                                   "--simulate",  "--http",
                                   "127.0.0.1:0", "--modbus",
                                   "127.0.0.1:0", "--mqtt",
                                   broker.url(),  "--mqtt-topic-prefix",
                                   "memory/host"};
  if (!python)
    args.push_back("--no-python");
  HostProcess host;
  if (!host.start(host_exe, args)) {
    fprintf(stderr, "cannot start %s\n", host_exe.c_str());
    exit(1);
  }
  const int web_port = port_from(host, "web console http://127\\.0\\.0\\.1:(\\d+)/");
  const int modbus_port = port_from(host, "^modbus: serving .* on 127\\.0\\.0\\.1:(\\d+)");

  Run run;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> web_requests{0}, updates{0}, modbus_requests{0}, failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] { // polls the status, as the console's page does between events
      httplib::Client client("127.0.0.1", web_port);
      while (!stop) {
        auto result = client.Get("/api/status");
        (result && result->status == 200 ? web_requests : failures)++;
        std::this_thread::sleep_for(100ms);
      }
    });
    threads.emplace_back([&] { read_updates(web_port, updates, stop); }); // the console's event stream
    threads.emplace_back([&] { // a Modbus master polling holding registers
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", modbus_port);
      if (!ctx || modbus_connect(ctx) != 0) {
        ++failures;
        if (ctx)
          modbus_free(ctx);
        return;
      }
      uint16_t registers[8];
      while (!stop) {
        (modbus_read_registers(ctx, 0, 8, registers) == 8 ? modbus_requests : failures)++;
        std::this_thread::sleep_for(20ms);
      }
      modbus_close(ctx);
      modbus_free(ctx);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  run.rss_kb = status_kb(host.pid(), "VmRSS");
  run.hwm_kb = status_kb(host.pid(), "VmHWM");
  stop = true;
  host.send("quit");
  for (std::thread& t : threads)
    t.join();
  if (host.wait_exit() != 0) {
    fprintf(stderr, "the host did not stop cleanly:\n%s\n", host.all_output().c_str());
    exit(1);
  }
  run.web_requests = web_requests;
  run.web_updates = updates;
  run.modbus_requests = modbus_requests;
  subscriber.wait_for("^never$", std::chrono::milliseconds(200));
  run.mqtt_messages = subscriber.out_lines().size();
  run.failures = failures;
  return run;
}

} // namespace

int main(int argc, char** argv) {
  int seconds = 5, clients = 2;
  std::string host_exe = HOST_EXE;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--clients") && i + 1 < argc)
      clients = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--host") && i + 1 < argc)
      host_exe = argv[++i];
    else {
      fprintf(stderr, "usage: %s [--seconds S] [--clients N] [--host PATH]\n", argv[0]);
      return 2;
    }
  }
  const fs::path base = fs::temp_directory_path() / ("brevanti-host-memory-" + std::to_string(getpid()));
  printf("%s\n", host_exe.c_str());
  printf("%d s of polling by %d web status pollers, %d event streams and %d Modbus masters\n", seconds,
         clients, clients, clients);
  printf("%-12s %8s %8s %7s %8s %8s %8s %8s %8s\n", "python", "rss kB", "hwm kB", "/16 MB", "web req",
         "updates", "mb req", "mqtt msg", "failures");
  bool within = true;
  for (bool python : {true, false}) {
    const Run r = run_once(host_exe, python, seconds, clients, base / (python ? "python" : "no-python"));
    within = within && r.rss_kb <= kLimitKb;
    printf("%-12s %8ld %8ld %7.2f %8llu %8llu %8llu %8llu %8llu  %s\n", python ? "worker" : "--no-python",
           r.rss_kb, r.hwm_kb, static_cast<double>(r.rss_kb) / kLimitKb,
           static_cast<unsigned long long>(r.web_requests), static_cast<unsigned long long>(r.web_updates),
           static_cast<unsigned long long>(r.modbus_requests),
           static_cast<unsigned long long>(r.mqtt_messages), static_cast<unsigned long long>(r.failures),
           r.rss_kb <= kLimitKb ? "within 16 MB" : "OVER 16 MB");
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(base);
  return within ? 0 : 1;
}
