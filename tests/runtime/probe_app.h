// A test application that records what the runtime does to it: every init,
// and per cycle the tick it was given, PLC_shutdown, the cycle's time stamp
// and whether the Python lock was held by the PLC thread. A test can make the
// next cycle block inside the program to simulate an overrun.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "plc_types.h"

struct ProbeCycle {
  uint32_t tick;
  int32_t shutdown;
  TimeSpec stamp;
  bool python_lock_busy;
};

void probe_reset();
int probe_init_count();
std::vector<ProbeCycle> probe_cycles();
// Make the next cycle block in the program until probe_release_cycle().
void probe_block_next_cycle();
// Wait until a cycle is blocked in the program (false after a safety limit).
bool probe_wait_until_blocked();
void probe_release_cycle();
// Wait until the program has run `count` cycles in all (false after a safety limit).
bool probe_wait_for_cycles(size_t count);
