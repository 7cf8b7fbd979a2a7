// Cross-thread gates: the debug section and its on/off flag, the one-shot
// sample-ready signal, the Python lock and wake-up, and the compare-and-
// exchange operations. On the PLC thread every gate only tries or releases;
// all waits without limit happen on host threads.
#include "platform.h"
#include "runtime_internal.h"

extern "C" {
uint8_t __DEBUG = 0;
PlcCriticalSection Atomic64CS;
PlcHandle debug_sem = nullptr;
PlcHandle debug_wait_sem = nullptr;
PlcHandle python_sem = nullptr;
PlcHandle python_wait_sem = nullptr;
}

// __tick at the last release of the sample-ready signal.
static uint32_t __debug_tick = 0;

static bool taken(uint32_t wait_result) { return wait_result == PLAT_WAIT_OK; }

extern "C" int32_t AtomicCompareExchange(volatile int32_t* target, int32_t expected, int32_t desired) {
  return plat_cas32(target, expected, desired);
}

extern "C" int64_t AtomicCompareExchange64(volatile int64_t* target, int64_t expected, int64_t desired) {
  plat_cs_enter(&Atomic64CS);
  // Atomic accesses (under the lock) because readers load the two halves of
  // such a value without taking it.
  const int64_t previous = __atomic_load_n(target, __ATOMIC_RELAXED);
  if (previous == expected)
    __atomic_store_n(target, desired, __ATOMIC_RELAXED);
  plat_cs_leave(&Atomic64CS);
  return previous;
}

PlcCriticalSection lifecycle_cs;

// The library's load and unload hooks (load_hooks.cpp or dllmain.cpp run
// them): Atomic64CS and lifecycle_cs live from load to unload, across every
// start and stop.
extern "C" void vantrel_dll_init(void) {
  plat_cs_init(&Atomic64CS);
  plat_cs_init(&lifecycle_cs);
}
extern "C" void vantrel_dll_destroy(void) {
  plat_cs_delete(&lifecycle_cs);
  plat_cs_delete(&Atomic64CS);
}

// With debugging off the section is not tried at all: a try that found
// __DEBUG 0 would release it again at once, and a host that turns debugging
// on does so under the section, so a cycle that reads 0 here is one that came
// before it.
extern "C" int TryEnterDebugSection(void) {
  if (plc_load(__DEBUG) == 0)
    return 0;
  const PlcHandle section = plc_load(debug_sem);
  if (!taken(plat_sem_trywait(section)))
    return 0;
  if (plc_load(__DEBUG) != 0)
    return 1;
  plat_sem_release(section);
  return 0;
}

extern "C" void LeaveDebugSection(void) { plat_sem_release(plc_load(debug_sem)); }

extern "C" void InitiateDebugTransfer(void) {
  plc_store(__debug_tick, plc_load(__tick));
  plat_sem_release(plc_load(debug_wait_sem));
}

extern "C" int WaitDebugData(uint32_t* tick) {
  const uint32_t result = plat_sem_wait(plc_load(debug_wait_sem));
  *tick = plc_load(__debug_tick);
  return taken(result) ? 0 : 1;
}

extern "C" int suspendDebug(int disable) {
  const PlcHandle section = plc_load(debug_sem);
  plat_sem_wait(section); // not examined: a failed wait changes nothing below
  plc_store(__DEBUG, static_cast<uint8_t>(disable == 0 ? 1 : 0));
  if (disable != 0)
    plat_sem_release(section);
  return 0;
}

extern "C" void resumeDebug(void) {
  plc_store(__DEBUG, static_cast<uint8_t>(1));
  plat_sem_release(plc_load(debug_sem));
}

extern "C" int TryLockPython(void) { return taken(plat_sem_trywait(plc_load(python_sem))) ? 1 : 0; }

extern "C" int LockPython(void) { return static_cast<int>(plat_sem_wait(plc_load(python_sem))); }

extern "C" void UnLockPython(void) { plat_sem_release(plc_load(python_sem)); }

extern "C" int WaitPythonCommands(void) { return static_cast<int>(plat_sem_wait(plc_load(python_wait_sem))); }

extern "C" void UnBlockPythonCommands(void) { plat_sem_release(plc_load(python_wait_sem)); }
