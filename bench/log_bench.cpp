// Cost of the log's two hot paths: writing a 40-byte message and reading the
// newest record back. The clock reading and a plain 40-byte copy run beside
// them as the yardsticks to report ratios against (the machines are shared),
// with the 64-bit compare-and-exchange that every write reserves with.
#include <stdint.h>
#include <string.h>

#include <benchmark/benchmark.h>

#include "plc_runtime.h"

namespace {

constexpr uint32_t kLength = 40;
const char kMessage[kLength + 1] = "door drive: open request while closing!";

void BM_LogMessage40(benchmark::State& state) {
  ResetLogCount();
  for (auto _ : state)
    benchmark::DoNotOptimize(LogMessage(2, kMessage, kLength));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLength);
}
BENCHMARK(BM_LogMessage40);

void BM_GetLogMessageNewest(benchmark::State& state) {
  ResetLogCount();
  for (int i = 0; i < 1000; ++i) // a full, wrapped ring
    LogMessage(2, kMessage, kLength);
  char buffer[64];
  uint32_t tick = 0;
  int32_t seconds = 0, nanoseconds = 0;
  for (auto _ : state) {
    const uint32_t newest = GetLogCount(2) - 1;
    benchmark::DoNotOptimize(GetLogMessage(2, newest, buffer, sizeof buffer, &tick, &seconds, &nanoseconds));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetLogMessageNewest);

void BM_ClockReading(benchmark::State& state) {
  TimeSpec now;
  for (auto _ : state) {
    PLC_GetTime(&now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_ClockReading);

void BM_CompareExchange64(benchmark::State& state) {
  alignas(8) static int64_t target = 0;
  int64_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AtomicCompareExchange64(&target, value, value + 1));
    ++value;
  }
}
BENCHMARK(BM_CompareExchange64);

void BM_Memcpy40(benchmark::State& state) {
  char buffer[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffer);
    memcpy(buffer, kMessage, kLength);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy40);

} // namespace

BENCHMARK_MAIN();
