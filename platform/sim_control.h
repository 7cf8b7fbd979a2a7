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
// disk always holds exactly what the runtime has written so far. Beside them
// the layer keeps a model of what a power cut would leave (below).

// Forget every file fault, freeze and power-cut record (sim_reset calls it).
void sim_files_reset();

enum class SimFileOp { OpenRead, Read, Create, Write, Sync, Close, Rename, Remove, DirSync };
// The next `count` calls of `op` fail with the error `code` (errno values);
// a count of -1 fails every call until sim_files_reset().
void sim_files_fail(SimFileOp op, uint32_t code, int count);
// The next `count` opens whose mode starts with `mode_prefix` ("w": creates,
// "r": opens for reading) fail with EACCES.
void sim_files_fail_open(const char* mode_prefix, int count);
// Hold the disk: every call that would change it (a create, write, sync,
// close, rename, remove, directory sync) waits until the hold is lifted.
// sim_files_wait_until_held() blocks until a call waits (false after a
// generous safety limit).
void sim_files_hold(bool hold);
bool sim_files_wait_until_held();
// Simulate a crash of the process: after `bytes` more bytes have been
// written, the disk freezes — the write that crosses the limit is cut there
// and every later write, rename and create is dropped (creates fail).
// sim_files_recover() lifts the freeze, as a restart after the crash would
// find the disk: everything written before the crash is there.
void sim_files_crash_after(int64_t bytes);
void sim_files_recover();
bool sim_files_frozen();

// ---- Power cut -----------------------------------------------------------
// The model: a file's data reaches the disk with plat_file_sync, a create,
// rename or remove with the next plat_dir_sync. A cut loses what was not
// synced: the directory keeps its synced state plus any prefix of the later
// changes (in their order), and a file whose data was not synced keeps its
// synced data or any prefix of what was written since (writes are
// sequential from the create). Only regular files are modelled; a change that
// involves a directory counts as synced at once.
//
// Cut the power after `steps` more file-layer steps (a create, a write, a
// sync, a close, a rename, a remove, a directory sync): the next step and
// every later one fails with EIO and changes nothing, until power returns.
void sim_files_cut_power_after(int steps);
// Steps taken so far (every call that the cut counts), to size a sweep.
int64_t sim_files_steps();
// Directory changes made since the last directory sync.
int sim_files_unsynced_directory_changes();
enum class SimUnsyncedData { Lost, Half, Kept };
// Power returns: the files in the working directory become what the cut
// leaves, with the first `directory_changes_kept` unsynced directory changes
// kept (more than there were keeps all) and the unsynced data of every file
// lost, half kept, or kept. Works whether or not a cut was armed or reached.
void sim_files_power_on(int directory_changes_kept, SimUnsyncedData data);
