// The door's cycle body alone (config_run__) of the door compiled from
// application/config0.st. It was built against the hand-written door too,
// before that was removed (BREVANTI_DOOR_VARIANT names the variant; the
// figures are in bench/README.md). The inputs move through a whole door
// cycle (request, opening, open, hold, closing, closed) every 1 000 cycles,
// so every branch of the body and of its blocks is taken; __CURRENT_TIME
// advances 20 ms per cycle.
#include <stdint.h>

#include <benchmark/benchmark.h>

#include "config0.h"
#include "iec_cells.h"
#include "plc_runtime.h"

namespace {

void set_inputs(uint32_t step) {
  BREVANTI1& door = RES0__INSTANCE0;
  const uint32_t phase = step % 1000;
  iec::store(door.OPEN_REQUEST.value, static_cast<BOOL>(phase < 50));
  iec::store(door.OPEN_LIMIT_NC.value, static_cast<BOOL>(!(phase >= 250 && phase < 700)));
  iec::store(door.CLOSED_LIMIT_NC.value, static_cast<BOOL>(!(phase < 10 || phase >= 950)));
  iec::store(door.VALUE_IN.value, static_cast<WORD>(step));
}

void BM_door_cycle(benchmark::State& state) {
  config_init__();
  uint32_t tick = 0;
  for (auto _ : state) {
    set_inputs(tick);
    __CURRENT_TIME.tv_nsec += 20000000;
    if (__CURRENT_TIME.tv_nsec >= 1000000000) {
      __CURRENT_TIME.tv_nsec -= 1000000000;
      ++__CURRENT_TIME.tv_sec;
    }
    config_run__(++tick);
    benchmark::DoNotOptimize(RES0__INSTANCE0.MOTOR_RUN.value);
  }
  state.SetLabel(BREVANTI_DOOR_VARIANT);
}
BENCHMARK(BM_door_cycle);

} // namespace

BENCHMARK_MAIN();
