/*
 * Declares the record kept for each cycle and the calls that wait for cycles and copy them.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct RtCycle {
  int64_t monotonic_ns;
  uint32_t tick;
  int32_t shutdown;
  int policy;
  int priority;
  long timer_slack_ns;
};

int64_t rt_monotonic_ns();
std::vector<RtCycle> rt_cycles();
bool rt_wait_for_cycles(size_t count, int timeout_ms);
