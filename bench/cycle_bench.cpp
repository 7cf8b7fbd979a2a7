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
#include <unistd.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "application.h"
#include "sim_cycle_support.h"

using namespace simbench;

namespace {

// ---- Debugger, driven as a host client drives it ---------------------------

enum class Debugging { Off, NothingSelected, AllRows };

void configure_debugger(Debugging mode) {
  std::vector<uint32_t> rows;
  if (mode == Debugging::AllRows)
    for (uint32_t row = 0; row < dbgvardsc_count; ++row)
      rows.push_back(row);
  select_rows(rows, mode != Debugging::Off);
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

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 2;
  WorkDir work_dir;
  if (!work_dir.enter("brevanti_cycle_bench"))
    return 1;
  if (!check_counter()) {
    work_dir.leave();
    return 1;
  }
  if (!start_runtime()) {
    fprintf(stderr, "the runtime did not start on the simulated platform\n");
    work_dir.leave();
    return 1;
  }
  benchmark::RegisterBenchmark("cycle/debug_off", cycle_debug_off);
  benchmark::RegisterBenchmark("cycle/sampling_nothing_selected", cycle_sampling_nothing_selected);
  benchmark::RegisterBenchmark("cycle/sampling_40_rows", cycle_sampling_40_rows);
  benchmark::RegisterBenchmark("cycle/host_holds_sample", cycle_host_holds_sample);
  benchmark::RegisterBenchmark("cycle/saving_retain", cycle_saving_retain);
  RatioReporter reporter("cycle/debug_off", {{"cycle/sampling_nothing_selected", ""},
                                             {"cycle/sampling_40_rows", ""},
                                             {"cycle/host_holds_sample", ""},
                                             {"cycle/saving_retain", ""},
                                             {"cycle/sampling_40_rows", "cycle/sampling_nothing_selected"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  stopPLC(); // the PLC thread runs its final cycle, which saves once more
  work_dir.leave();
  return any_failure ? 1 : 0;
}
