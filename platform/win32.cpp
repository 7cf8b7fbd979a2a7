// Win32 backend: the primitives of os.h on kernel objects. An event is an
// auto-reset event, the periodic timer an unnamed (so private to the process)
// auto-reset waitable timer, waited on together with the stop event; threads
// come from CreateThread. The critical section (Atomic64CS, the core's slot
// locks) is a CRITICAL_SECTION, the clock _ftime.
// The files are in win32_files.cpp.

// windows.h comes first: the other Windows headers build on its types.
#include <windows.h>
// timeBeginPeriod, _ftime.
#include <mmsystem.h>

#include <new>
#include <sys/timeb.h>

#include "os.h"
#include "platform.h"

namespace {

bool failed() {
  last_error = static_cast<uint32_t>(GetLastError());
  return false;
}

// NOLINTNEXTLINE(performance-no-int-to-ptr): an OsHandle holds a HANDLE
HANDLE native(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }

bool made(OsHandle* handle, HANDLE made_handle) {
  *handle = reinterpret_cast<OsHandle>(made_handle);
  return made_handle != nullptr || failed();
}

DWORD WINAPI thread_trampoline(LPVOID argument) { return static_cast<DWORD>(core_thread_main(argument)); }

CRITICAL_SECTION* native(PlcCriticalSection* cs) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(cs->opaque));
}

} // namespace

// ---- Events and the timer --------------------------------------------------------

// Auto-reset, not signalled, no security attributes, no name.
bool os_event_create(OsHandle* event) { return made(event, CreateEventA(nullptr, FALSE, FALSE, nullptr)); }
void os_event_destroy(OsHandle event) { CloseHandle(native(event)); }
bool os_event_signal(OsHandle event) { return SetEvent(native(event)) || failed(); }
bool os_event_wait(OsHandle event) {
  return WaitForSingleObject(native(event), INFINITE) == WAIT_OBJECT_0 || failed();
}

// Unnamed: a named timer would be one object for every process of the
// session, each re-programming the others' timer and taking their expiries.
// Auto-reset: the wait that sees an expiry consumes it.
bool os_timer_create(OsHandle* timer) { return made(timer, CreateWaitableTimerA(nullptr, FALSE, nullptr)); }
void os_timer_destroy(OsHandle timer) { CloseHandle(native(timer)); }

bool os_timer_arm(OsHandle timer, int64_t due_100ns, int32_t period_ms) {
  // Re-programming drops an expiry not yet waited for: the timer may still be
  // signalled from the old programming, so that expiry is taken first.
  WaitForSingleObject(native(timer), 0);
  LARGE_INTEGER due;
  due.QuadPart = due_100ns;
  return SetWaitableTimer(native(timer), &due, period_ms, nullptr, nullptr, FALSE) || failed();
}

OsWake os_timer_wait(OsHandle timer, OsHandle stop) {
  // The stop event first, so that it wins over an expiry at the same time.
  const HANDLE objects[2] = {native(stop), native(timer)};
  switch (WaitForMultipleObjects(2, objects, FALSE, INFINITE)) {
  case WAIT_OBJECT_0:
    return OsWake::Stopped;
  case WAIT_OBJECT_0 + 1:
    return OsWake::Expired;
  default:
    failed();
    return OsWake::Failed;
  }
}

// Asked at every start and never withdrawn.
void plat_request_timer_resolution() { timeBeginPeriod(1); }

// ---- Threads --------------------------------------------------------------------

// Default security and stack size, running at once; the id is not kept.
bool os_thread_start(OsHandle* thread, void* argument) {
  return made(thread, CreateThread(nullptr, 0, thread_trampoline, argument, 0, nullptr));
}

bool os_thread_join(OsHandle thread) {
  if (WaitForSingleObject(native(thread), INFINITE) != WAIT_OBJECT_0)
    return failed();
  CloseHandle(native(thread));
  return true;
}

// Closing the handle of a thread that still runs lets it go on unjoined.
void os_thread_detach(OsHandle thread) { CloseHandle(native(thread)); }

// Threads of this backend start at the normal priority.
void plat_thread_normal_priority() {}

// ---- Critical section, clock, errors -------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PlcCriticalSection), "critical section storage");
static_assert(alignof(CRITICAL_SECTION) <= alignof(PlcCriticalSection), "critical section alignment");

void plat_cs_init(PlcCriticalSection* cs) { InitializeCriticalSection(new (cs->opaque) CRITICAL_SECTION); }
void plat_cs_enter(PlcCriticalSection* cs) { EnterCriticalSection(native(cs)); }
void plat_cs_leave(PlcCriticalSection* cs) { LeaveCriticalSection(native(cs)); }
void plat_cs_delete(PlcCriticalSection* cs) { DeleteCriticalSection(native(cs)); }

void plat_clock_now(int32_t* seconds, int32_t* milliseconds) {
  struct _timeb now;
  _ftime(&now);
  *seconds = static_cast<int32_t>(now.time);
  *milliseconds = static_cast<int32_t>(now.millitm);
}

uint32_t os_error_code(OsError error) {
  static constexpr uint32_t codes[] = {ERROR_NO_SYSTEM_RESOURCES, ERROR_INVALID_HANDLE,
                                       ERROR_INVALID_PARAMETER};
  return codes[static_cast<int>(error)];
}
