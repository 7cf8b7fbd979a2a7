// The primitives each backend gives the platform core (core.cpp): native wait
// objects, the periodic timer, threads, the clock and error codes. The core
// owns everything above them: the handle pools, the semaphore counts, waiter
// counts, the stop signal and the reclaiming of closed objects. Nothing but
// the core and the backends includes this header.
//
// A native object is an OsHandle (a file descriptor, a HANDLE, a pointer):
// the core keeps it and passes it back, never looks inside. A primitive that
// fails stores its error code in last_error.
//
// The backends also define the functions of platform.h that need no core:
// plat_request_timer_resolution, the critical section (which the core's slot
// locks are too), plat_clock_now and the files.
#pragma once

#include <stdint.h>

#include "plc_handles.h"

using OsHandle = uintptr_t;

// ---- Events -------------------------------------------------------------
// Auto-reset: a signal lets one wait through (the one under way or the next)
// and is then gone; signals while one is pending do not add up. Waits may
// also return without a signal; the core checks its own state after each.
bool os_event_create(OsHandle* event);
void os_event_destroy(OsHandle event);
bool os_event_signal(OsHandle event);
bool os_event_wait(OsHandle event); // false on an error

// ---- Periodic timer ------------------------------------------------------
// os_timer_arm takes plat_timer_set's due time and period (already checked)
// and drops an expiry not yet waited for. os_timer_wait returns when the
// timer expires (expiries of one overrun count once) or the stop event is
// signalled, the stop event winning over a simultaneous expiry.
enum class OsWake { Expired, Stopped, Failed };
bool os_timer_create(OsHandle* timer);
void os_timer_destroy(OsHandle timer);
bool os_timer_arm(OsHandle timer, int64_t due_100ns, int32_t period_ms);
OsWake os_timer_wait(OsHandle timer, OsHandle stop);

// ---- Threads -------------------------------------------------------------
// The native thread runs core_thread_main(argument). Join waits for its end
// and gives the native thread back; detach lets it run on, given back too.
int core_thread_main(void* argument);
bool os_thread_start(OsHandle* thread, void* argument);
bool os_thread_join(OsHandle thread);
void os_thread_detach(OsHandle thread);

// ---- Errors ------------------------------------------------------------------
// The calling thread's last platform error (plat_last_error), written by the
// core, the primitives and the backends' file operations.
extern thread_local uint32_t last_error;
// The backend's code for an error the core finds itself.
enum class OsError { NoSlot, InvalidHandle, InvalidParameter };
uint32_t os_error_code(OsError error);

// For the simulated backend's test controls: threads waiting on a semaphore.
uint32_t core_sem_waiters(PlcHandle sem);
