// The cycle body of a compiled program of 2 000 statements (written by
// bench/CMakeLists.txt: additions, comparisons with AND NOT, REAL
// arithmetic and IF, a quarter each), per cycle and per statement.
#include <benchmark/benchmark.h>

#include "plc_program.h"
#include "statements.h"

namespace {

constexpr int kStatements = 2000;

void BM_statements_cycle(benchmark::State& state) {
  config_init__();
  uint32_t tick = 0;
  for (auto _ : state) {
    config_run__(++tick);
    benchmark::DoNotOptimize(R__P.D0.value);
  }
  state.counters["ns_per_statement"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kStatements,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_statements_cycle);

} // namespace

BENCHMARK_MAIN();
