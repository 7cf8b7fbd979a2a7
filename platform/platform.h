// The runtime's only window onto the operating system. The portable core
// (platform_core.cpp) implements the handles, semaphores, timer and threads
// below over the primitives of one backend (os.h): linux.cpp, win32.cpp, or
// sim.cpp (a simulated clock, timer and file layer for deterministic tests),
// which also implements the rest. Nothing above this layer includes an OS
// header.
//
// Handles are opaque. A closed or never-created handle (including null) makes
// every call fail at once without touching any other object, so a stale
// global left over from an earlier start is harmless.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "plc_handles.h"

// Wait results, as the runtime passes them on to its callers.
constexpr uint32_t PLAT_WAIT_OK = 0;               // taken / signalled / expired
constexpr uint32_t PLAT_WAIT_TIMEOUT = 258;        // a try found nothing
constexpr uint32_t PLAT_WAIT_FAILED = 0xFFFFFFFFu; // closed, stopped or invalid

// ---- Binary semaphores without owner ------------------------------------
// Count 0 or 1; a release at count 1 has no effect. Closing wakes every waiter
// with PLAT_WAIT_FAILED, except one whose wait a release before the close
// already satisfied. Any thread may release what another took.
PlcHandle plat_sem_create(uint32_t initial, uint32_t maximum);
uint32_t plat_sem_wait(PlcHandle sem);    // no time limit
uint32_t plat_sem_trywait(PlcHandle sem); // never waits
bool plat_sem_release(PlcHandle sem);     // false when the count was already 1
void plat_sem_close(PlcHandle sem);

// ---- Periodic auto-reset timer ------------------------------------------
// plat_timer_set: due_100ns < 0 is relative to now (Windows' convention);
// 0 or more is a moment already past, so the first expiry is immediate.
// A negative period_ms is refused (false) and the timer keeps its programming. Re-programming clears an
// expiry not yet waited for and makes a wait under way end at the new first expiry. An expiry that comes
// while nobody waits makes the next wait return at once; expiries of one overrun are not counted.
// plat_timer_close is the stop signal: the pending and every later wait fail; the object is reclaimed once
// nobody can wait on it.
PlcHandle plat_timer_create();
bool plat_timer_set(PlcHandle timer, int64_t due_100ns, int32_t period_ms);
uint32_t plat_timer_wait(PlcHandle timer);
void plat_timer_close(PlcHandle timer);
// Ask for 1 ms timer resolution (a no-op where the kernel needs no asking).
void plat_request_timer_resolution();

// ---- Thread --------------------------------------------------------------
// On Linux the thread inherits the scheduling policy and priority of its
// creator and runs with minimal timer slack; on Windows it starts at the
// default priority.
using PlatThreadBody = int (*)(void* parameter);
PlcHandle plat_thread_create(PlatThreadBody body, void* parameter);
bool plat_thread_join(PlcHandle thread); // false for an invalid handle
void plat_thread_close(PlcHandle thread);

// ---- Critical section (storage provided by the caller) -----------------
void plat_cs_init(PlcCriticalSection* cs);
void plat_cs_enter(PlcCriticalSection* cs);
void plat_cs_leave(PlcCriticalSection* cs);
void plat_cs_delete(PlcCriticalSection* cs);

// ---- Atomics -------------------------------------------------------------
// Full-barrier 32-bit compare-and-exchange; returns the value held before.
int32_t plat_cas32(volatile int32_t* target, int32_t expected, int32_t desired);

// ---- Clock ---------------------------------------------------------------
// Wall clock: whole seconds since the Unix epoch (UTC) and milliseconds 0-999.
void plat_clock_now(int32_t* seconds, int32_t* milliseconds);

// The calling thread's last platform error code, for diagnostics.
uint32_t plat_last_error();

// ---- Files (stdio semantics) --------------------------------------------
struct PlatFile;
PlatFile* plat_fopen(const char* path, const char* mode); // "rb" or "wb+"
size_t plat_fread(void* buffer, size_t size, PlatFile* file);
size_t plat_fwrite(const void* buffer, size_t size, PlatFile* file);
int plat_fgetc(PlatFile* file);                          // the byte, or -1 at end of file or on error
int plat_fseek(PlatFile* file, long offset, int whence); // whence: SEEK_SET/SEEK_END
void plat_rewind(PlatFile* file);
int plat_feof(PlatFile* file);
int plat_ferror(PlatFile* file);
int plat_fflush(PlatFile* file);
int plat_fclose(PlatFile* file);
// Rename, replacing an existing target; 0 on success.
int plat_rename(const char* from, const char* to);
