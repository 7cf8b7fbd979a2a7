// The web console and the Modbus server under stalled clients: runs
// brevanti-host (--simulate, --http and --modbus on free loopback ports) and
//   - opens STALLED web connections that send half a request line and stop,
//     then asks GET / on a fresh connection REQUESTS times while they are
//     open (latency p50 and max), reads when each stalled one was dropped
//     (after its connection), and asks GET /api/values while 32 event
//     streams (the limit) are open;
//   - opens 20 Modbus connections that never send a request (the cap is 16)
//     and measures how long a new poller waits until it is served;
// and prints the host's resident memory at the end (VmRSS, VmHWM) against
// the 16 MB goal.
//
// Usage: brevanti_stalled_clients [--stalled N] [--requests N] [--rounds R] [--host PATH]
// (--host: another build's brevanti-host, to compare with this one's)
#include <httplib.h>
#include <modbus.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "host_probe.h"
#include "host_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kLimitKb = 16L * 1024;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` on a new connection and reads the answer to its end.
bool ask(int port, const std::string& request, std::string& answer) {
  const int fd = connect_to(port);
  if (fd < 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return false;
  answer.clear();
  char chunk[16384];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
      break;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
      break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return answer.rfind("HTTP/1.1 200", 0) == 0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

struct Round {
  double get_p50 = 0, get_max = 0;         // GET / with the stalled ones open, ms
  double dropped_min = 0, dropped_max = 0; // when the stalled ones were closed, ms after their connection
  double values_ms = 0;                    // GET /api/values with 32 streams open
  double modbus_wait_ms = 0;               // a new poller beside 20 silent connections
  int failures = 0;
  long rss_kb = 0, hwm_kb = 0;
};

Round run_once(const std::string& host_exe, int stalled_count, int requests, const fs::path& directory) {
  fs::create_directories(directory);
  HostProcess host;
  if (!host.start(host_exe,
                  {"--library", HOST_LIBRARY, "--vars", HOST_VARS, "--workdir", directory.string(),
                   "--simulate", "--no-python", "--http", "127.0.0.1:0", "--modbus", "127.0.0.1:0"})) {
    fprintf(stderr, "cannot start the host\n");
    exit(1);
  }
  const int web = port_from(host, "web console http://127\\.0\\.0\\.1:(\\d+)/");
  const int modbus = port_from(host, "^modbus: serving .* on 127\\.0\\.0\\.1:(\\d+)");
  Round round;

  // ---- Stalled web connections ----
  std::vector<int> stalled;
  const auto opened = Clock::now();
  for (int i = 0; i < stalled_count; ++i) {
    const int fd = connect_to(web);
    if (fd < 0 || send(fd, "GET /api/sta", 12, MSG_NOSIGNAL) != 12)
      ++round.failures;
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);
  // While every stalled one is still open (the gate drops them 2 s after
  // their connection).
  const auto all_open = Clock::now();
  std::vector<double> latencies;
  const std::string page = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  for (int i = 0; i < requests && ms_since(all_open) < 1500; ++i) {
    const auto asked = Clock::now();
    if (!ask(web, page, answer))
      ++round.failures;
    latencies.push_back(ms_since(asked));
  }
  round.get_p50 = percentile(latencies, 0.5);
  round.get_max = percentile(latencies, 1.0);
  round.dropped_min = 1e9;
  for (int fd : stalled) {
    pollfd p = {fd, POLLIN, 0};
    char byte;
    if (fd < 0 || poll(&p, 1, 10000) <= 0 || recv(fd, &byte, 1, 0) != 0)
      ++round.failures;
    const double at = ms_since(opened);
    round.dropped_min = std::min(round.dropped_min, at);
    round.dropped_max = std::max(round.dropped_max, at);
    if (fd >= 0)
      close(fd);
  }

  // ---- At the event-stream limit ----
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> updates{0};
  std::vector<std::thread> streams;
  for (int i = 0; i < 32; ++i)
    streams.emplace_back([&] { read_updates(web, updates, stop); });
  for (int i = 0; i < 200 && updates < 32; ++i)
    std::this_thread::sleep_for(20ms);
  const auto asked = Clock::now();
  if (!ask(web, "GET /api/values HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", answer))
    ++round.failures;
  round.values_ms = ms_since(asked);

  // ---- Silent Modbus connections ----
  std::vector<int> silent;
  const auto silent_opened = Clock::now();
  for (int i = 0; i < 20; ++i)
    silent.push_back(connect_to(modbus));
  for (;;) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", modbus);
    uint16_t registers[4];
    const bool served = ctx && modbus_connect(ctx) == 0 && modbus_read_registers(ctx, 0, 4, registers) == 4;
    if (ctx) {
      modbus_close(ctx);
      modbus_free(ctx);
    }
    if (served || ms_since(silent_opened) > 20000)
      break;
    std::this_thread::sleep_for(20ms);
  }
  round.modbus_wait_ms = ms_since(silent_opened);
  for (int fd : silent)
    if (fd >= 0)
      close(fd);

  round.rss_kb = status_kb(host.pid(), "VmRSS");
  round.hwm_kb = status_kb(host.pid(), "VmHWM");
  stop = true;
  host.send("quit");
  for (std::thread& t : streams)
    t.join();
  if (host.wait_exit() != 0) {
    fprintf(stderr, "the host did not stop cleanly:\n%s\n", host.all_output().c_str());
    exit(1);
  }
  return round;
}

} // namespace

int main(int argc, char** argv) {
  int stalled = 60, requests = 50, rounds = 3;
  std::string host_exe = HOST_EXE;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--stalled") && i + 1 < argc)
      stalled = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--requests") && i + 1 < argc)
      requests = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
      rounds = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--host") && i + 1 < argc)
      host_exe = argv[++i];
    else {
      fprintf(stderr, "usage: %s [--stalled N] [--requests N] [--rounds R] [--host PATH]\n", argv[0]);
      return 2;
    }
  }
  const fs::path base = fs::temp_directory_path() / ("brevanti-stalled-" + std::to_string(getpid()));
  printf("%s\n", host_exe.c_str());
  printf("%d stalled web connections, GET / asked up to %d times while they are open\n", stalled, requests);
  printf("%5s %9s %9s %11s %11s %10s %10s %8s %8s %8s\n", "round", "GET p50", "GET max", "dropped min",
         "dropped max", "values@32", "modbus in", "rss kB", "hwm kB", "failures");
  bool good = true;
  for (int r = 0; r < rounds; ++r) {
    const Round x = run_once(host_exe, stalled, requests, base / std::to_string(r));
    good = good && x.failures == 0 && x.hwm_kb <= kLimitKb && x.get_max < 100;
    printf("%5d %7.2fms %7.2fms %9.0fms %9.0fms %8.2fms %8.0fms %8ld %8ld %8d\n", r + 1, x.get_p50, x.get_max,
           x.dropped_min, x.dropped_max, x.values_ms, x.modbus_wait_ms, x.rss_kb, x.hwm_kb, x.failures);
  }
  fs::remove_all(base);
  return good ? 0 : 1;
}
