// Test controls of the simulated platform backend (sim.cpp). Tests link the
// runtime with this backend and drive the PLC thread cycle by cycle: the
// thread is real, but its timer expires only when the test fires it, and the
// wall clock reads only what the test sets.
#pragma once

#include <stdint.h>

#include "plc_types.h"

// Put every simulated object back to its state at load: clock 0, no timer
// history, no pending faults. Call at the start of a test.
void sim_reset();

// ---- Clock ---------------------------------------------------------------
void sim_clock_set(int32_t seconds, int32_t milliseconds);
void sim_clock_advance_ms(int64_t milliseconds);
int64_t sim_clock_ms(); // the current reading in milliseconds since the epoch

// ---- Timer ---------------------------------------------------------------
// Deliver one expiry to the current timer. If a thread waits, it wakes; if
// none does, the next wait returns at once (one pending expiry at most).
void sim_timer_fire();
// Fire one expiry and block until the PLC thread has run the cycle and is
// waiting again (or has ended). Returns false if no thread waited within a
// generous safety limit, which means the test's sequence is wrong.
bool sim_run_cycle();
bool sim_run_cycles(int count);
// Block until a thread waits on the timer (or a thread waits and it ended).
bool sim_wait_until_timer_waited_on();
// Number of plat_timer_wait calls that have returned so far.
uint64_t sim_timer_wait_returns();
// The last programming of the timer: due time (100 ns units, negative =
// relative) and period (ms); count of successful plat_timer_set calls.
struct SimTimerProgram {
  int64_t due_100ns;
  int32_t period_ms;
  uint64_t set_count;
  bool armed;
};
SimTimerProgram sim_timer_program();
// Number of plat_request_timer_resolution calls.
int sim_timer_resolution_requests();

// Threads blocked in a wait on the semaphore right now.
uint32_t sim_sem_waiters(PlcHandle sem);

// ---- Fault injection ----------------------------------------------------
enum class SimObject { Semaphore, Timer, Thread };
// The n-th next creation (1 = the very next) of that kind fails with the
// given last-error code. Semaphores count every event the platform creates
// (a timer makes one for its stop signal); platform_faults.h reaches every
// primitive.
void sim_fail_create(SimObject kind, int nth, uint32_t error_code);

// ---- Files ---------------------------------------------------------------
// Files are real files in the current directory, written unbuffered, so the
// disk always holds exactly what the runtime has written so far.
// The next `count` opens whose mode starts with `mode_prefix` ("w" or "r") fail.
void sim_files_fail_open(const char* mode_prefix, int count);
// Simulate a crash: after `bytes` more bytes have been written, the disk
// freezes — the write that crosses the limit is cut there and every later
// write, rename and create is dropped (creates fail). sim_files_recover()
// lifts the freeze, as a restart after the crash would find the disk.
void sim_files_crash_after(int64_t bytes);
void sim_files_recover();
bool sim_files_frozen();
