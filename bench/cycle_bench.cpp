// Cost of one PLC cycle of Config0, and proof that the cycle allocates
// nothing.
//
// The runtime is started once on the simulated platform: its PLC thread then
// waits on a timer that is never fired, so the benchmark thread can call
// __run itself and nothing but __run is measured (no timer, no wake-up). The
// simulated clock stands still unless a benchmark moves it, so the retain
// throttle never lets a save through except where a benchmark asks for one by
// moving the clock 1.001 s per cycle. A saving cycle fills the image of the
// retain file and hands it to the retain writer thread, which writes real
// files in a fresh temporary directory (the simulated backend writes them
// unbuffered); what the cycle costs is what is measured.
//
// Every benchmark counts the heap allocation calls that the cycle's thread
// makes while it runs (alloc_counter.c) and fails if a cycle allocated. The
// retain writer's own file work runs on its thread and is not counted.
//
// The machines are shared and noisy, so the figures to compare are the ratios
// printed after the table (medians of the repetitions when there are several).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "application.h"
#include "platform.h"
#include "plc_runtime.h"
#include "retain_store.h"
#include "sim_control.h"

namespace {

// Set when a benchmark reports an error, so that the exit status tells a
// script (the test run checks that cycles allocate nothing).
bool any_failure = false;

void fail(benchmark::State& state, const char* message) {
  any_failure = true;
  state.SkipWithError(message);
}

// A clock reading in December 2026; any time well after the epoch will do, as
// long as the first cycle is more than a second after the last save (0).
constexpr int32_t kStartSeconds = 1797897600;

std::string work_dir;

// ---- Counting -------------------------------------------------------------

struct HeapCalls {
  uint64_t allocations = alloc_counter_thread_allocations();
  uint64_t frees = alloc_counter_thread_frees();
};

// Reports the calls made between the two snapshots (taken before anything
// here allocates: the counters themselves are map nodes) and fails the run if
// more than `allowed` allocations were made. The counts are totals over every
// iteration; the per-cycle rate is beside them.
bool report_heap_calls(benchmark::State& state, const HeapCalls& before, const HeapCalls& after,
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

// ---- Debugger, driven as a host client drives it ---------------------------

enum class Debugging { Off, NothingSelected, AllRows };

// The client protocol: take the debug section with debugging on, change the
// selection, give the section back.
void configure_debugger(Debugging mode) {
  suspendDebug(0);
  ResetDebugVariables();
  if (mode == Debugging::AllRows)
    for (uint32_t row = 0; row < dbgvardsc_count; ++row)
      RegisterDebugVariable(row, nullptr);
  resumeDebug();
  if (mode == Debugging::Off)
    suspendDebug(1);
}

// Takes the sample that the last cycle signalled and hands the buffer back.
// GetDebugData does not block here: the cycle has just released the signal.
bool take_and_free_sample(uint32_t* size) {
  uint32_t tick = 0;
  void* buffer = nullptr;
  if (GetDebugData(&tick, size, &buffer) != 0)
    return false;
  FreeDebugData();
  return true;
}

// One cycle outside the measurement, so that a save already due and any
// first-time work are not counted.
void settle(Debugging mode) {
  __run();
  uint32_t size = 0;
  if (mode != Debugging::Off)
    take_and_free_sample(&size);
}

// ---- Benchmarks --------------------------------------------------------------

void cycle_debug_off(benchmark::State& state) {
  configure_debugger(Debugging::Off);
  settle(Debugging::Off);
  const HeapCalls before;
  for (auto _ : state)
    __run();
  const HeapCalls after;
  report_heap_calls(state, before, after, 0);
}

// Debugging on, buffer handed back every cycle: each cycle samples, and the
// host side of the hand-over (GetDebugData, FreeDebugData) is in the loop.
void cycle_with_sampling(benchmark::State& state, Debugging mode) {
  configure_debugger(mode);
  settle(mode);
  uint32_t size = 0;
  const HeapCalls before;
  for (auto _ : state) {
    __run();
    if (!take_and_free_sample(&size)) {
      fail(state, "no sample after a cycle");
      break;
    }
  }
  const HeapCalls after;
  if (!report_heap_calls(state, before, after, 0))
    return;
  state.counters["sample_bytes"] = double(size);
  // With every row selected a sample holds every row's value (Config0 has no
  // STRING, so each row gives its full size).
  if (mode == Debugging::AllRows && size != debug_buffer_size)
    fail(state, "the sample does not hold all 40 rows");
}

void cycle_sampling_40_rows(benchmark::State& state) { cycle_with_sampling(state, Debugging::AllRows); }
void cycle_sampling_nothing_selected(benchmark::State& state) {
  cycle_with_sampling(state, Debugging::NothingSelected);
}

// Debugging on with every row selected, but the host keeps the last sample:
// the cycle cannot claim the buffer and only retains.
void cycle_host_holds_sample(benchmark::State& state) {
  configure_debugger(Debugging::AllRows);
  __run();
  uint32_t tick = 0, size = 0;
  void* buffer = nullptr;
  GetDebugData(&tick, &size, &buffer); // taken and kept
  const HeapCalls before;
  for (auto _ : state)
    __run();
  const HeapCalls after;
  report_heap_calls(state, before, after, 0);
  FreeDebugData();
}

// Every cycle saves the retain file: the clock moves 1.001 s per cycle, just
// past the one-second throttle. Debugging off.
void cycle_saving_retain(benchmark::State& state) {
  configure_debugger(Debugging::Off);
  settle(Debugging::Off);
  retain_writer_wait_idle();
  const RetainSaveCounts saves_before = retain_save_counts();
  const HeapCalls before;
  for (auto _ : state) {
    sim_clock_advance_ms(1001);
    __run();
  }
  const HeapCalls after;
  const RetainSaveCounts counts = retain_save_counts();
  report_heap_calls(state, before, after, 0);
  retain_writer_wait_idle();
  const RetainSaveCounts settled = retain_save_counts();
  const double cycles = double(state.iterations());
  state.counters["written/cycle"] = double(settled.written - saves_before.written) / cycles;
  state.counters["replaced/cycle"] = double(settled.replaced - saves_before.replaced) / cycles;
  if (counts.handed_over - saves_before.handed_over != static_cast<uint64_t>(state.iterations()))
    fail(state, "not every cycle handed over a save");
  if (settled.failed != saves_before.failed)
    fail(state, "a save failed");
  if (access(rb_file, F_OK) != 0 || access(rb_file_bckp, F_OK) != 0)
    fail(state, "the retain file pair is missing");
}

// ---- Ratios -----------------------------------------------------------------

// The console table, followed by the ratios of each cycle variant to the
// plain cycle. With repetitions, each benchmark's median is used.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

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
    const double plain = time_of("cycle/debug_off");
    if (plain <= 0)
      return;
    std::ostream& out = GetOutputStream();
    char line[160];
    snprintf(line, sizeof line, "\nratio to cycle/debug_off (%.1f ns, real time%s):\n", plain,
             medians_.empty() ? "" : ", medians");
    out << line;
    for (const char* name : {"cycle/sampling_nothing_selected", "cycle/sampling_40_rows",
                             "cycle/host_holds_sample", "cycle/saving_retain"}) {
      const double time = time_of(name);
      if (time <= 0)
        continue;
      snprintf(line, sizeof line, "  %-36s %8.2f\n", name, time / plain);
      out << line;
    }
    const double all_rows = time_of("cycle/sampling_40_rows");
    const double none = time_of("cycle/sampling_nothing_selected");
    if (all_rows > 0 && none > 0) {
      snprintf(line, sizeof line, "  %-36s %8.2f\n", "sampling_40_rows / nothing_selected", all_rows / none);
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

  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> samples_;
};

// ---- Set-up -----------------------------------------------------------------

bool enter_work_dir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brevanti_cycle_bench.XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  if (!mkdtemp(path.data()) || chdir(path.data()) != 0) {
    perror("temporary directory");
    return false;
  }
  work_dir = path.data();
  return true;
}

void leave_work_dir() {
  unlink(rb_file);
  unlink(rb_file_bckp);
  if (chdir("/") == 0)
    rmdir(work_dir.c_str());
}

// The allocator counter must see operator new, or a zero would prove nothing.
bool check_counter() {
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

bool start_runtime() {
  sim_reset();
  sim_clock_set(kStartSeconds, 0);
  if (startPLC(0, nullptr) != 0)
    return false;
  // The PLC thread is parked on the timer; from now on only this thread runs
  // cycles.
  return sim_wait_until_timer_waited_on();
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 2;
  if (!enter_work_dir())
    return 1;
  if (!check_counter()) {
    leave_work_dir();
    return 1;
  }
  if (!start_runtime()) {
    fprintf(stderr, "the runtime did not start on the simulated platform\n");
    leave_work_dir();
    return 1;
  }
  benchmark::RegisterBenchmark("cycle/debug_off", cycle_debug_off);
  benchmark::RegisterBenchmark("cycle/sampling_nothing_selected", cycle_sampling_nothing_selected);
  benchmark::RegisterBenchmark("cycle/sampling_40_rows", cycle_sampling_40_rows);
  benchmark::RegisterBenchmark("cycle/host_holds_sample", cycle_host_holds_sample);
  benchmark::RegisterBenchmark("cycle/saving_retain", cycle_saving_retain);
  RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                               : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  stopPLC(); // the PLC thread runs its final cycle, which saves once more
  leave_work_dir();
  return any_failure ? 1 : 0;
}
