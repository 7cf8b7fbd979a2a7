// Declarations shared inside the runtime library, not part of the exported
// interface.
#pragma once

#include <stdint.h>

#include <atomic>

#include "plc_runtime.h"

// Globals that one thread writes while others read them without a lock are
// accessed whole through these (relaxed: no ordering is needed, only that a
// reader never sees a torn value).
template <typename T> inline T plc_load(T& value) {
  return std::atomic_ref<T>(value).load(std::memory_order_relaxed);
}
template <typename T> inline void plc_store(T& value, T desired) {
  std::atomic_ref<T>(value).store(desired, std::memory_order_relaxed);
}

// __CURRENT_TIME as one consistent pair, for threads other than the PLC thread.
TimeSpec plc_current_time();

// Held by startPLC and stopPLC for their whole run, so that careless callers
// on several threads start and stop one at a time (plc_main.cpp). Never taken
// by the PLC thread.
extern PlcCriticalSection lifecycle_cs;

// Load and unload hooks; the library's loader runs them (never exported).
extern "C" void vantrel_dll_init(void);
extern "C" void vantrel_dll_destroy(void);

// ---- Log rings: raw access and a test hook (log_rings.cpp) -------------------
// A level's ring bytes and its cursor, for tests and fuzz targets that lay
// out any state by hand; null above level 3.
uint8_t* log_ring_bytes(uint8_t level);
int64_t* log_ring_cursor(uint8_t level);
// Called, when set, by GetLogMessage between copying a record and checking
// that no writer reached it meanwhile, and by LogMessage between reserving
// its bytes and copying them: a test runs other writers there.
extern void (*log_after_copy_hook)(uint8_t level);
extern void (*log_after_reserve_hook)(uint8_t level);
