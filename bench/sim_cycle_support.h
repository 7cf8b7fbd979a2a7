// What the cycle benchmarks on the simulated platform share: the runtime
// started once with its PLC thread parked on a timer that is never fired (so
// the benchmark thread runs __run itself), a fresh working directory for the
// retain files, the heap-call check of the cycle's thread, the host's side of
// the debugger, and a console reporter that prints ratios of medians.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "plc_runtime.h"
#include "retain_store.h"
#include "sim_control.h"

namespace simbench {

// Set when a benchmark reports an error, so that the exit status tells a
// script (the test run checks that cycles allocate nothing).
inline bool any_failure = false;

inline void fail(benchmark::State& state, const char* message) {
  any_failure = true;
  state.SkipWithError(message);
}

// A clock reading in December 2026; any time well after the epoch will do, as
// long as the first cycle is more than a second after the last save (0).
constexpr int32_t kStartSeconds = 1797897600;

// ---- Counting -------------------------------------------------------------

struct HeapCalls {
  uint64_t allocations = alloc_counter_thread_allocations();
  uint64_t frees = alloc_counter_thread_frees();
};

// Reports the calls made between the two snapshots (taken before anything
// here allocates: the counters themselves are map nodes) and fails the run if
// more than `allowed` allocations were made. The counts are totals over every
// iteration; the per-cycle rate is beside them.
inline bool report_heap_calls(benchmark::State& state, const HeapCalls& before, const HeapCalls& after,
                              uint64_t allowed) {
  const uint64_t allocations = after.allocations - before.allocations;
  const uint64_t frees = after.frees - before.frees;
  state.counters["allocs"] = double(allocations);
  state.counters["allocs/cycle"] =
      benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
  state.counters["frees"] = double(frees);
  if (allocations <= allowed)
    return true;
  char message[128];
  snprintf(message, sizeof message,
           "the cycle path allocated: %llu allocation calls in %lld cycles, %llu allowed",
           static_cast<unsigned long long>(allocations), static_cast<long long>(state.iterations()),
           static_cast<unsigned long long>(allowed));
  fail(state, message);
  return false;
}

// The allocator counter must see operator new, or a zero would prove nothing.
inline bool check_counter() {
  HeapCalls before;
  int* probe = new int(1);
  benchmark::DoNotOptimize(probe); // a new and delete pair may otherwise be elided
  delete probe;
  if (alloc_counter_thread_allocations() - before.allocations != 1) {
    fprintf(stderr, "the allocation counter does not see operator new\n");
    return false;
  }
  return true;
}

// ---- Debugger, driven as a host client drives it ---------------------------

// The client protocol: take the debug section with debugging on, change the
// selection, give the section back; debugging off afterwards if asked.
template <typename Rows> void select_rows(const Rows& rows, bool debugging) {
  suspendDebug(0);
  ResetDebugVariables();
  for (uint32_t row : rows)
    RegisterDebugVariable(row, nullptr);
  resumeDebug();
  if (!debugging)
    suspendDebug(1);
}

// Takes the sample that the last cycle signalled and hands the buffer back.
// GetDebugData does not block here: the cycle has just released the signal.
inline bool take_and_free_sample(uint32_t* size) {
  uint32_t tick = 0;
  void* buffer = nullptr;
  if (GetDebugData(&tick, size, &buffer) != 0)
    return false;
  FreeDebugData();
  return true;
}

// ---- Ratios -----------------------------------------------------------------

// The console table, followed by the ratios of each benchmark to a reference
// benchmark of the same prefix ("size/" or "cycle/"). With repetitions, each
// benchmark's median is used.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter(std::string reference, std::vector<std::pair<std::string, std::string>> ratios)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
        reference_(std::move(reference)), ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred)
        continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians_[name] = run.GetAdjustedRealTime();
      else if (run.run_type == Run::RT_Iteration)
        samples_[name].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double reference = time_of(reference_);
    if (reference <= 0)
      return;
    std::ostream& out = GetOutputStream();
    char line[200];
    snprintf(line, sizeof line, "\nratio to %s (%.1f ns, real time%s):\n", reference_.c_str(), reference,
             medians_.empty() ? "" : ", medians");
    out << line;
    for (const auto& [name, over] : ratios_) {
      const double time = time_of(name);
      const double base = over.empty() ? reference : time_of(over);
      if (time <= 0 || base <= 0)
        continue;
      const std::string label = over.empty() ? name : name + " / " + over;
      snprintf(line, sizeof line, "  %-52s %8.2f\n", label.c_str(), time / base);
      out << line;
    }
    out.flush();
  }

private:
  // Times are in the benchmarks' unit, nanoseconds.
  double time_of(const std::string& name) {
    if (auto median = medians_.find(name); median != medians_.end())
      return median->second;
    auto found = samples_.find(name);
    if (found == samples_.end() || found->second.empty())
      return 0;
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  std::string reference_;
  std::vector<std::pair<std::string, std::string>> ratios_; // (benchmark, over; "" = the reference)
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> samples_;
};

// ---- Set-up -----------------------------------------------------------------

// A fresh temporary directory ($TMPDIR or /tmp) as the working directory, for
// the retain files; removed by leave_work_dir.
class WorkDir {
public:
  bool enter(const char* name) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!mkdtemp(path.data()) || chdir(path.data()) != 0) {
      perror("temporary directory");
      return false;
    }
    path_ = path.data();
    return true;
  }
  void leave() {
    unlink(rb_file);
    unlink(rb_file_bckp);
    if (chdir("/") == 0)
      rmdir(path_.c_str());
  }

private:
  std::string path_;
};

inline bool start_runtime() {
  sim_reset();
  sim_clock_set(kStartSeconds, 0);
  if (startPLC(0, nullptr) != 0)
    return false;
  // The PLC thread is parked on the timer; from now on only this thread runs
  // cycles.
  return sim_wait_until_timer_waited_on();
}

} // namespace simbench
