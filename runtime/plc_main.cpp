// Lifecycle and cycle driver: start and stop, the PLC thread and its periodic
// timer, the order of one cycle and the timer programming.
#include <locale.h>
#include <stdio.h>

#include "application.h"
#include "platform.h"
#include "runtime_internal.h"

extern "C" {
PlcHandle PLC_timer = nullptr;
PlcHandle PLC_thread = nullptr;
}

// How far __init got: 1 once the Python bridge's initialisation is called.
static int32_t init_level = 0;

// A PLC thread was started and not yet stopped. Read and written under
// lifecycle_cs only.
static bool plc_running = false;

static int32_t last_error_code() { return static_cast<int32_t>(plat_last_error()); }

// Creates one gate semaphore; prints the step's diagnostic on failure.
static bool create_semaphore(PlcHandle& handle, uint32_t initial, const char* name) {
  plc_store(handle, plat_sem_create(initial, 1));
  if (plc_load(handle))
    return true;
  printf("startPLC CreateSemaphore %s error: %d\n", name, last_error_code());
  return false;
}

// The start proper; the caller holds lifecycle_cs.
static int start_locked(int argc, char** argv) {
  if (plc_running) {
    // A second start would make a second PLC thread and lose the first set
    // of gates; the running one is left as it is.
    printf("startPLC: the runtime is already running; call stopPLC first\n");
    return 1;
  }
  setlocale(LC_NUMERIC, "C");
  if (!create_semaphore(debug_sem, 1, "debug_sem") ||
      !create_semaphore(debug_wait_sem, 0, "debug_wait_sem") ||
      !create_semaphore(python_sem, 1, "python_sem") ||
      !create_semaphore(python_wait_sem, 0, "python_wait_sem"))
    return 1;
  plat_request_timer_resolution();
  plc_store(PLC_timer, plat_timer_create());
  if (!plc_load(PLC_timer)) {
    printf("CreateWaitableTimer failed (%d)\n", last_error_code());
    return 1;
  }
  if (__init(argc, argv) != 0)
    return 1;
  PLC_SetTimer(common_ticktime__, common_ticktime__);
  PLC_thread = plat_thread_create(PlcLoop, nullptr);
  if (!PLC_thread) {
    // The timer is armed but no thread waits on it; stopPLC releases it.
    printf("startPLC CreateThread error: %d\n", last_error_code());
    return 1;
  }
  plc_running = true;
  return 0;
}

// Starts and stops are serialised: a start waits for a stop under way on
// another thread, and a stop for a start.
extern "C" int startPLC(int argc, char** argv) {
  plat_cs_enter(&lifecycle_cs);
  const int result = start_locked(argc, argv);
  plat_cs_leave(&lifecycle_cs);
  return result;
}

// Concurrent stops: the first to take lifecycle_cs stops the runtime, the
// others wait for it and then find nothing left to stop (their calls on the
// closed handles do nothing, as for a second stop in a row).
extern "C" void stopPLC(void) {
  plat_cs_enter(&lifecycle_cs);
  // Closing the timer is the stop signal: the PLC thread's wait fails, it runs
  // the final cycle and ends. Handles left from an earlier or failed start are
  // stale and make these calls no-ops.
  plat_timer_close(plc_load(PLC_timer));
  plat_thread_join(PLC_thread);
  __cleanup();
  plat_sem_close(plc_load(debug_wait_sem));
  plat_sem_close(plc_load(debug_sem));
  plat_sem_close(plc_load(python_wait_sem));
  plat_sem_close(plc_load(python_sem));
  plat_thread_close(PLC_thread);
  plc_running = false;
  plat_cs_leave(&lifecycle_cs);
}

extern "C" int PlcLoop(void* /*parameter*/) {
  plc_store(PLC_shutdown, 0);
  for (;;) {
    if (plat_timer_wait(plc_load(PLC_timer)) != PLAT_WAIT_OK)
      plc_store(PLC_shutdown, 1);
    PLC_timer_notify();
    if (plc_load(PLC_shutdown) != 0)
      break;
  }
  return plc_load(PLC_shutdown);
}

extern "C" void PLC_timer_notify(void) {
  TimeSpec now;
  PLC_GetTime(&now);
  plc_store(__CURRENT_TIME, now);
  __run();
}

extern "C" void __run(void) {
  uint32_t tick = plc_load(__tick) + 1u;
  if (greatest_tick_count__ != 0)
    tick %= greatest_tick_count__;
  plc_store(__tick, tick);
  __retrieve_py_ext();
  config_run__(tick);
  __publish_debug();
  __publish_py_ext();
}

extern "C" int __init(int argc, char** argv) {
  init_level = 0;
  if (common_ticktime__ == 0)
    common_ticktime__ = 1000000;
  config_init__();
  __init_debug();
  init_level = 1;
  return __init_py_ext(argc, argv);
}

extern "C" void __cleanup(void) {
  if (init_level > 0)
    __cleanup_py_ext();
  __cleanup_debug();
}

extern "C" void PLC_SetTimer(uint64_t next, uint64_t period) {
  // Relative due time in 100 ns units, negative by the timer's convention; a
  // next below 100 ns (or negative) gives 0 or more: expire at once.
  const int64_t due_100ns = -(static_cast<int64_t>(next) / 100);
  // Whole milliseconds, never 0 (a period of 0 would fire only once).
  const int32_t period_ms = period >= 1000000 ? static_cast<int32_t>(period / 1000000) : 1;
  if (!plat_timer_set(plc_load(PLC_timer), due_100ns, period_ms))
    printf("SetWaitableTimer failed (%d)\n", last_error_code());
}
