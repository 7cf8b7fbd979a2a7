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
// already satisfied. Any thread may release what another took. A try, a wait
// that finds a count and a release with nobody waiting take no lock and make
// no system call. Counts above 127 (initial or maximum) are refused at create.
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
// Moves the calling thread to the system's normal scheduling (SCHED_OTHER on
// Linux; a no-op where threads start at the normal priority): a thread of
// file work must not inherit a real-time priority from its creator.
void plat_thread_normal_priority();

// ---- Critical section (storage provided by the caller) -----------------
// Priority-inheriting where the system has such a lock (Linux): the PLC
// thread takes sections (Atomic64CS, the platform's own slot locks) and must
// not wait behind threads of a priority between its own and the holder's.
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

// ---- Files -----------------------------------------------------------------
// Whole-file operations of the retain store. Paths are relative to the
// working directory. A failed call leaves the system's reason for
// plat_last_error() (and plat_error_text()).
struct PlatFile;
// The reason given when an open finds something other than a regular file
// (a FIFO, a device, a directory): no system code says that on every system.
constexpr uint32_t PLAT_ERROR_NOT_REGULAR = 0x20000001u;
// Opens an existing regular file for reading. It never waits: a FIFO without
// a writer or a device is refused (PLAT_ERROR_NOT_REGULAR), as is a symbolic
// link to one.
PlatFile* plat_file_open_read(const char* path);
// Creates a file for writing, or truncates an existing regular one.
PlatFile* plat_file_create(const char* path);
// Size in bytes, -1 on failure.
int64_t plat_file_size(PlatFile* file);
// Reads up to `size` bytes at `offset`: the count read, 0 at the end of the
// file, -1 on a read error.
int64_t plat_file_read(PlatFile* file, uint64_t offset, void* buffer, size_t size);
// Writes all `size` bytes after the ones written before, or fails.
bool plat_file_write(PlatFile* file, const void* buffer, size_t size);
// Puts the file's data and size on the disk (fsync; FlushFileBuffers).
bool plat_file_sync(PlatFile* file);
// Closes the file; false when the close reported an error (the handle is
// gone either way). A null file is a failure.
bool plat_file_close(PlatFile* file);
// Renames `from` to `to`, replacing an existing file `to` in one step; a
// directory in `to`'s place is not replaced. Windows writes it through.
bool plat_file_rename(const char* from, const char* to);
bool plat_file_remove(const char* path);
enum class PlatPathKind { Missing, Regular, Directory, Other };
// What a path names now (a symbolic link is followed).
PlatPathKind plat_path_kind(const char* path);
// Puts the working directory's entries on the disk: the creates and renames
// made so far survive a power cut. On Windows a rename written through needs
// no such call, and this returns true.
bool plat_dir_sync();
// The system's text for a reason code of plat_last_error(), one line.
void plat_error_text(uint32_t code, char* text, size_t size);
