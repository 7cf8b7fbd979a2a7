// Cycle timing harness: runs the runtime on the real Linux backend with a
// program that stamps CLOCK_MONOTONIC at the start of every cycle, and
// reports the wake-up latency (how late each cycle starts against the timer's
// grid of whole periods, see wake_up_latencies) as percentiles. With
// --cyclictest it runs rt-tests' cyclictest at the same period and priority
// at the same time and prints both side by side with their ratio: the
// machines are shared and noisy, so the ratio is the figure to compare.
//
// The program's one variable is retained, so the runtime saves its retain
// file once a second as a real program does; --workdir puts the files on the
// disk under test (the real disk, or a tmpfs), and --disk-load N runs
// `stress-ng --hdd N --hdd-opts fsync` in that directory for the whole run
// (both the library's cycles and cyclictest's), the fsync-heavy writer that
// used to stall the cycle.
//
// Usage: brevanti_cycle_latency [--cycles N] [--period-us US] [--priority P] [--cyclictest]
//                               [--workdir DIR] [--disk-load N] [--no-retain]
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <vector>

#include "application.h"
#include "iec_cells.h"
#include "latency_stats.h"
#include "plc_runtime.h"
#include "retain_store.h"
#include "variable_table.h"

extern char** environ;

namespace {

std::mutex mutex;
std::condition_variable changed;
std::vector<int64_t> stamps;
size_t wanted = 0;
ValueCell(BOOL) bench_cell;
bool retained = true; // --no-retain: nothing saved, to tell the saves' share

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// cyclictest runs at the same time as the PLC thread (on another CPU), so
// both meet the same load at the same moments.
FILE* start_cyclictest(int period_us, int priority, int cycles) {
  const std::string command = "cyclictest -q -m -t1 -p" + std::to_string(priority) + " -i" +
                              std::to_string(period_us) + " -l" + std::to_string(cycles) +
                              " -h2000 2>/dev/null";
  return popen(command.c_str(), "r");
}

// Latencies in microseconds from cyclictest's histogram (-h), one value per
// sample, once it has ended.
bool finish_cyclictest(FILE* pipe, std::vector<double>* latencies) {
  if (!pipe)
    return false;
  char line[256];
  while (fgets(line, sizeof line, pipe)) {
    if (line[0] == '#')
      continue;
    unsigned bucket = 0;
    unsigned long count = 0;
    if (sscanf(line, "%u %lu", &bucket, &count) == 2)
      latencies->insert(latencies->end(), count, double(bucket));
  }
  return pclose(pipe) == 0 && !latencies->empty();
}

// The disk writer, started before this process raises its priority so that
// it runs at the normal one. 0 when it could not be started.
pid_t start_disk_load(int workers, const std::string& directory) {
  const std::string count = std::to_string(workers);
  const char* arguments[] = {"stress-ng",   "--hdd",           count.c_str(), "--hdd-opts", "fsync",
                             "--temp-path", directory.c_str(), "--quiet",     nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "stress-ng", nullptr, nullptr, const_cast<char* const*>(arguments), environ) != 0)
    return 0;
  return pid;
}

void stop_disk_load(pid_t pid) {
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

bool raise_priority(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

} // namespace

extern "C" {
uint64_t common_ticktime__ = 1000000;
uint32_t greatest_tick_count__ = 0;
// BENCH is retained and flips in every cycle: each save has data to write.
void config_init__(void) { iec::init(bench_cell, BOOL{0}, retained); }
void config_run__(uint32_t) {
  const int64_t now = monotonic_ns();
  IEC_SET(bench_cell, iec::to_bool(!IEC_GET(bench_cell)));
  std::lock_guard<std::mutex> guard(mutex);
  if (stamps.size() < wanted)
    stamps.push_back(now);
  if (stamps.size() == wanted)
    changed.notify_all();
}
}

#define BENCH_VARIABLES(ROW) ROW("BENCH", &bench_cell, TC_BOOL)
BREVANTI_DEFINE_VARIABLE_TABLE(BENCH_VARIABLES)

int main(int argc, char** argv) {
  int cycles = 2000;
  int period_us = 1000;
  int priority = 80;
  bool with_cyclictest = false;
  std::string workdir;
  int disk_load = 0;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--cycles") && i + 1 < argc)
      cycles = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--period-us") && i + 1 < argc)
      period_us = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--priority") && i + 1 < argc)
      priority = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--cyclictest"))
      with_cyclictest = true;
    else if (!strcmp(argv[i], "--workdir") && i + 1 < argc)
      workdir = argv[++i];
    else if (!strcmp(argv[i], "--disk-load") && i + 1 < argc)
      disk_load = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--no-retain"))
      retained = false;
    else {
      fprintf(stderr,
              "usage: %s [--cycles N] [--period-us US] [--priority P] [--cyclictest] [--workdir DIR] "
              "[--disk-load N] [--no-retain]\n",
              argv[0]);
      return 2;
    }
  }
  if (!workdir.empty() && chdir(workdir.c_str()) != 0) {
    perror(workdir.c_str());
    return 2;
  }
  char here[4096] = ".";
  if (!getcwd(here, sizeof here))
    strcpy(here, ".");
  if (period_us < 1000 || period_us % 1000 != 0) {
    fprintf(stderr, "the PLC timer works in whole milliseconds: --period-us must be a multiple of 1000\n");
    return 2;
  }
  common_ticktime__ = uint64_t(period_us) * 1000;
  wanted = size_t(cycles) + 1;
  const pid_t load = disk_load > 0 ? start_disk_load(disk_load, here) : 0;
  if (disk_load > 0 && load == 0) {
    fprintf(stderr, "stress-ng did not start (apt-get install stress-ng)\n");
    return 1;
  }
  // Memory locked as cyclictest -m locks its own (and brevanti-host
  // --realtime the host's): a page fault that has to read the disk would
  // stall the cycle under the disk load, whatever the runtime does.
  const bool locked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
  if (!locked)
    perror("warning: mlockall");
  const bool realtime = raise_priority(priority); // the PLC thread inherits it
  if (!realtime)
    fprintf(stderr, "warning: SCHED_FIFO %d not permitted; measuring at normal priority\n", priority);
  FILE* reference_run = with_cyclictest ? start_cyclictest(period_us, priority, cycles) : nullptr;
  if (startPLC(0, nullptr) != 0) {
    stop_disk_load(load);
    return 1;
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [] { return stamps.size() >= wanted; });
  }
  stopPLC();

  uint64_t dropped = 0;
  const std::vector<double> latencies = jitter_latencies(stamps, int64_t{period_us} * 1000, &dropped);
  const Percentiles plc = percentiles(latencies);
  const RetainSaveCounts saves = retain_save_counts();
  printf("period %d us, %d cycles, priority %s, memory %s, %llu timer expiries dropped after overruns "
         "(lost periods)\n",
         period_us, cycles, realtime ? std::to_string(priority).c_str() : "normal",
         locked ? "locked" : "not locked", static_cast<unsigned long long>(dropped));
  printf("retain files in %s%s; saves handed over %llu, written %llu, failed %llu, replaced %llu\n", here,
         disk_load > 0
             ? (", under stress-ng --hdd " + std::to_string(disk_load) + " --hdd-opts fsync").c_str()
             : "",
         static_cast<unsigned long long>(saves.handed_over), static_cast<unsigned long long>(saves.written),
         static_cast<unsigned long long>(saves.failed), static_cast<unsigned long long>(saves.replaced));
  printf("%-12s %10s %10s %10s %10s  (wake-up latency, us)\n", "", "p50", "p99", "p99.9", "max");
  printf("%-12s %10.1f %10.1f %10.1f %10.1f\n", "brevanti", plc.p50, plc.p99, plc.p999, plc.max);
  if (with_cyclictest) {
    std::vector<double> reference;
    if (!finish_cyclictest(reference_run, &reference)) {
      fprintf(stderr, "cyclictest did not run (apt-get install rt-tests)\n");
      stop_disk_load(load);
      return 1;
    }
    const Percentiles ct = percentiles(reference);
    printf("%-12s %10.1f %10.1f %10.1f %10.1f\n", "cyclictest", ct.p50, ct.p99, ct.p999, ct.max);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    printf("%-12s %10.2f %10.2f %10.2f %10.2f\n", "ratio", ratio(plc.p50, ct.p50), ratio(plc.p99, ct.p99),
           ratio(plc.p999, ct.p999), ratio(plc.max, ct.max));
  }
  stop_disk_load(load);
  return 0;
}
