// Modbus server load against the PLC thread's timing. One process: the
// runtime with the Config0 application on the real Linux backend, the host's
// debugger client and Modbus server over it (the exports filled from the
// linked runtime instead of a loaded library), and libmodbus clients reading
// 40 holding registers as fast as they can. config_run__ is wrapped at link
// time to stamp CLOCK_MONOTONIC at the start of every cycle.
//
// Three phases: no clients, 1 client, 8 clients, interleaved in rounds so
// that a change in the machine's load falls on all three alike. For each:
// requests per second, and the PLC thread's wake-up latency (against the
// timer's grid, as brevanti_cycle_latency computes it) and periods lost.
// The ratios to the phase without clients are the figures to compare.
//
// Usage: brevanti_modbus_bench [--seconds S] [--rounds R] [--priority P]
#include <modbus.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brevanti1.h"
#include "debug_client.h"
#include "modbus/modbus_server.h"
#include "output.h"
#include "seam.h"
#include "variables.h"

namespace {

std::mutex stamps_mutex;
std::vector<int64_t> stamps;

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Latencies (us) of one segment's cycles against the grid of its earliest
// cycle; a cycle more than a period late stands for the periods it lost (the
// timer coalesces an overrun's expiries into one cycle), counted in `lost`.
std::vector<double> wake_up_latencies(const std::vector<int64_t>& s, int64_t period_ns, uint64_t* lost) {
  auto against = [&](int64_t origin, uint64_t* dropped) {
    std::vector<double> out;
    int64_t slot = 0;
    *dropped = 0;
    for (size_t i = 1; i < s.size(); ++i) {
      const int64_t due = std::max(slot + 1, (s[i - 1] - origin) / period_ns + 1);
      *dropped += static_cast<uint64_t>(due - slot - 1);
      slot = due;
      out.push_back(double(s[i] - (origin + slot * period_ns)) / 1000.0);
    }
    return out;
  };
  if (s.size() < 3)
    return {};
  const std::vector<double> first = against(s[0], lost);
  const double earliest = *std::min_element(first.begin(), first.end());
  return against(s[0] + static_cast<int64_t>(earliest * 1000.0), lost);
}

struct Phase {
  int clients = 0;
  uint64_t requests = 0, failures = 0, lost = 0;
  double seconds = 0;
  std::vector<double> latencies; // every segment's, together
  double percentile(double q) const {
    std::vector<double> v = latencies;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
  }
};

void run_phase(Phase& phase, int port, double seconds, int64_t period_ns) {
  {
    std::lock_guard<std::mutex> guard(stamps_mutex);
    stamps.clear();
  }
  std::atomic<bool> done{false};
  std::atomic<uint64_t> requests{0}, failures{0};
  std::vector<std::thread> clients;
  clients.reserve(static_cast<size_t>(phase.clients));
  for (int i = 0; i < phase.clients; ++i)
    clients.emplace_back([&] {
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
      if (!ctx || modbus_connect(ctx) != 0) {
        ++failures;
        return;
      }
      uint16_t registers[40];
      while (!done)
        (modbus_read_registers(ctx, 0, 40, registers) == 40 ? requests : failures)++;
      modbus_close(ctx);
      modbus_free(ctx);
    });
  const int64_t start = monotonic_ns();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  done = true;
  for (std::thread& t : clients)
    t.join();
  phase.seconds += double(monotonic_ns() - start) / 1e9;
  phase.requests += requests;
  phase.failures += failures;
  std::vector<int64_t> copy;
  {
    std::lock_guard<std::mutex> guard(stamps_mutex);
    copy = stamps;
  }
  uint64_t lost = 0;
  const std::vector<double> segment = wake_up_latencies(copy, period_ns, &lost);
  phase.latencies.insert(phase.latencies.end(), segment.begin(), segment.end());
  phase.lost += lost;
}

} // namespace

// The application's cycle, stamped.
extern "C" void __real_config_run__(uint32_t tick);
extern "C" void __wrap_config_run__(uint32_t tick) {
  const int64_t now = monotonic_ns();
  {
    std::lock_guard<std::mutex> guard(stamps_mutex);
    stamps.push_back(now);
  }
  __real_config_run__(tick);
}

int main(int argc, char** argv) {
  double seconds = 5;
  int rounds = 4;
  int priority = 80;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = atof(argv[++i]);
    else if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
      rounds = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--priority") && i + 1 < argc)
      priority = atoi(argv[++i]);
    else {
      fprintf(stderr, "usage: %s [--seconds S] [--rounds R] [--priority P]\n", argv[0]);
      return 2;
    }
  }
  stamps.reserve(size_t(seconds * 1000) + 1000);
  host::Exports exports;
#define BENCH_EXPORT(name) exports.name = &::name;
  HOST_EXPORTS(BENCH_EXPORT)
#undef BENCH_EXPORT
  host::VariableList variables;
  std::string error;
  if (!variables.load(BREVANTI_VARS, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  // The PLC thread inherits SCHED_FIFO from the starting thread; the host's
  // threads, made after the start, run at normal priority as in the host.
  sched_param param{};
  param.sched_priority = priority;
  const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  if (!realtime)
    fprintf(stderr, "warning: SCHED_FIFO %d not permitted; the PLC thread runs at normal priority\n",
            priority);
  if (startPLC(0, nullptr) != 0)
    return 1;
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);

  host::Output output;
  host::DebugClient debug(exports, variables, output);
  debug.apply_now();
  debug.start();
  host::Seam seam;
  seam.exports = &exports;
  seam.variables = &variables;
  seam.output = &output;
  seam.debug = &debug;
  host::modbus::Settings settings;
  settings.enabled = true;
  settings.port = 0;
  host::modbus::Server server(settings);
  if (!server.start(seam, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  const int64_t period_ns = static_cast<int64_t>(common_ticktime__);
  std::vector<Phase> phases(3);
  phases[1].clients = 1;
  phases[2].clients = 8;
  for (int round = 0; round < rounds; ++round)
    for (Phase& phase : phases)
      run_phase(phase, server.port(), seconds, period_ns);

  server.stop();
  debug.request_stop();
  stopPLC();
  debug.join();

  const Phase& base = phases[0];
  printf("period %lld ms, %d rounds of %.0f s per phase, PLC thread priority %s, 40-register reads "
         "(function 3)\n",
         static_cast<long long>(period_ns / 1000000), rounds, seconds,
         realtime ? std::to_string(priority).c_str() : "normal");
  printf("%-8s %11s %9s %7s %8s %8s %9s %5s %10s %11s\n", "clients", "requests/s", "failures", "cycles",
         "p50 us", "p99 us", "max us", "lost", "p99 ratio", "p99.9 ratio");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (const Phase& p : phases)
    printf("%-8d %11.0f %9llu %7zu %8.1f %8.1f %9.1f %5llu %10.2f %11.2f\n", p.clients,
           p.seconds > 0 ? double(p.requests) / p.seconds : 0.0, static_cast<unsigned long long>(p.failures),
           p.latencies.size(), p.percentile(0.5), p.percentile(0.99), p.percentile(1.0),
           static_cast<unsigned long long>(p.lost), ratio(p.percentile(0.99), base.percentile(0.99)),
           ratio(p.percentile(0.999), base.percentile(0.999)));
  const double one = phases[1].seconds > 0 ? double(phases[1].requests) / phases[1].seconds : 0;
  const double eight = phases[2].seconds > 0 ? double(phases[2].requests) / phases[2].seconds : 0;
  printf("8 clients / 1 client: %.2f x the requests per second\n", one > 0 ? eight / one : 0.0);
  return 0;
}
