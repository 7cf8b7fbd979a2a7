// The web console against the cycle: runs brevanti-host (--simulate, the door
// cycling, --realtime when permitted) on a Config0 library that stamps every
// cycle's start, once with no web client and once with CLIENTS event-stream
// readers, in alternating rounds, and prints for each run the PLC thread's
// wake-up latency (p50, p99, max against the timer's grid), the periods
// lost, the host's CPU time and resident memory, and the updates the
// clients received. The figure to compare is the ratio of the runs with
// clients to those without, beside the spread between runs of one kind.
//
// Usage: brevanti_web_bench [--seconds S] [--rounds R] [--clients N] [--no-realtime]
#include <httplib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_probe.h"
#include "host_process.h"
#include "latency_stats.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kPeriodNs = 20000000; // Config0's cycle

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14)
      utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Run {
  int clients = 0;
  Percentiles latency{};
  uint64_t dropped = 0;
  int64_t host_lost = 0;
  size_t cycles = 0;
  double cpu_percent = 0; // of one core, over the measured time
  long rss_kb = 0;
  uint64_t updates = 0; // received by all clients
};

Run run_once(int clients, int seconds, bool realtime, const fs::path& directory) {
  Run run;
  run.clients = clients;
  fs::create_directories(directory);
  const fs::path stamps = directory / "stamps.txt";
  setenv("BREVANTI_STAMPS", stamps.c_str(), 1);
  HostProcess host;
  std::vector<std::string> args = {"--library",          BENCH_LIBRARY, "--vars",   HOST_VARS,    "--workdir",
                                   directory.string(),   "--simulate",  "--travel", "2s",         "--force",
                                   "HOLD_TIMER.PT=T#2s", "--no-python", "--http",   "127.0.0.1:0"};
  std::string opens;
  for (int t = 1; t < seconds + 2; t += 8)
    opens += (opens.empty() ? "" : ",") + std::to_string(t) + "s";
  args.insert(args.end(), {"--open-at", opens});
  if (realtime)
    args.push_back("--realtime");
  if (!host.start(HOST_EXE, args)) {
    fprintf(stderr, "cannot start %s\n", HOST_EXE);
    exit(1);
  }
  std::smatch match;
  const auto line = host.wait_for("web console http://");
  if (!line || !std::regex_search(*line, match, std::regex("127\\.0\\.0\\.1:(\\d+)/"))) {
    fprintf(stderr, "no web console:\n%s\n", host.all_output().c_str());
    exit(1);
  }
  const int port = std::stoi(match[1]);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> updates{0};
  std::vector<std::thread> readers;
  readers.reserve(static_cast<size_t>(clients));
  for (int i = 0; i < clients; ++i)
    readers.emplace_back([&] { read_updates(port, updates, stop); });
  std::this_thread::sleep_for(1s); // settle
  const uint64_t updates_before = updates.load();
  const double cpu_before = cpu_seconds(host.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_percent = 100.0 * (cpu_seconds(host.pid()) - cpu_before) / elapsed;
  run.updates = updates.load() - updates_before;
  run.rss_kb = status_kb(host.pid(), "VmRSS");
  httplib::Client api("127.0.0.1", port);
  if (auto status = api.Get("/api/status"); status && status->status == 200)
    run.host_lost = nlohmann::json::parse(status->body)["cycle"].value("periods_lost", int64_t{-1});
  stop = true;
  host.send("quit");
  for (std::thread& reader : readers)
    reader.join();
  if (host.wait_exit() != 0) {
    fprintf(stderr, "the host did not stop cleanly:\n%s\n", host.all_output().c_str());
    exit(1);
  }
  std::ifstream file(stamps);
  std::vector<int64_t> times;
  for (long long t; file >> t;)
    times.push_back(t);
  if (times.size() < 100) {
    fprintf(stderr, "only %zu cycle stamps in %s\n", times.size(), stamps.c_str());
    exit(1);
  }
  // The first cycle runs at the start and the last at the stop, both off
  // the timer's grid.
  times.erase(times.begin());
  times.pop_back();
  run.cycles = times.size();
  run.latency = percentiles(jitter_latencies(times, kPeriodNs, &run.dropped));
  return run;
}

void print(const Run& r) {
  printf("%7d %7zu %8.1f %8.1f %9.1f %8llu %6lld %7.2f %8ld %8.1f\n", r.clients, r.cycles, r.latency.p50,
         r.latency.p99, r.latency.max, static_cast<unsigned long long>(r.dropped),
         static_cast<long long>(r.host_lost), r.cpu_percent, r.rss_kb,
         r.clients ? static_cast<double>(r.updates) / r.clients : 0.0);
}

} // namespace

int main(int argc, char** argv) {
  int seconds = 30, rounds = 3, clients = 20;
  bool realtime = true;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
      rounds = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--clients") && i + 1 < argc)
      clients = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--no-realtime"))
      realtime = false;
    else {
      fprintf(stderr, "usage: %s [--seconds S] [--rounds R] [--clients N] [--no-realtime]\n", argv[0]);
      return 2;
    }
  }
  const fs::path base = fs::temp_directory_path() / ("brevanti-web-bench-" + std::to_string(getpid()));
  printf("%d s per run, %d rounds, cycle 20 ms, %s\n", seconds, rounds,
         realtime ? "--realtime (SCHED_FIFO 80 when permitted)" : "normal priority");
  printf("%7s %7s %8s %8s %9s %8s %6s %7s %8s %8s\n", "clients", "cycles", "p50 us", "p99 us", "max us",
         "dropped", "lost", "cpu %", "rss kB", "upd/s/cl");
  std::vector<Run> none, with;
  for (int round = 0; round < rounds; ++round) {
    none.push_back(run_once(0, seconds, realtime, base / ("none" + std::to_string(round))));
    print(none.back());
    with.push_back(run_once(clients, seconds, realtime, base / ("with" + std::to_string(round))));
    with.back().updates /= static_cast<uint64_t>(seconds);
    print(with.back());
  }
  fs::remove_all(base);
  auto mean = [](const std::vector<Run>& runs, auto field) {
    double sum = 0;
    for (const Run& r : runs)
      sum += field(r);
    return sum / static_cast<double>(runs.size());
  };
  const double p99_none = mean(none, [](const Run& r) { return r.latency.p99; });
  const double p99_with = mean(with, [](const Run& r) { return r.latency.p99; });
  const double cpu_none = mean(none, [](const Run& r) { return r.cpu_percent; });
  const double cpu_with = mean(with, [](const Run& r) { return r.cpu_percent; });
  printf("p99 with %d clients / without: %.2f\n", clients, p99_with / p99_none);
  printf("host CPU: %.2f %% of a core without clients, %.2f %% with %d; %.3f %% per client\n", cpu_none,
         cpu_with, clients, (cpu_with - cpu_none) / clients);
  return 0;
}
