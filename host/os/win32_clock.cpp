// The host's clock, threads and files on Windows: the performance counter,
// the priority class for --realtime, waitable timers for absolute sleeps,
// GetModuleFileName for the executable's place.
// clang-format off
// <windows.h> before anything that brings it itself (<thread> does,
// through the thread library).
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <set>

#include "host_platform.h"
#include "win32_handle.h"

namespace host::platform {

// ---- Clock -----------------------------------------------------------------------

int64_t monotonic_ns() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  const int64_t ticks = count.QuadPart;
  // Whole seconds and the rest apart: ticks * 1e9 overflows after a few days.
  return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

tm local_time(time_t t) {
  tm broken = {};
  localtime_s(&broken, &t);
  return broken;
}

void init_time_zone() { _tzset(); }

// ---- Threads ---------------------------------------------------------------------

// Thread names need SetThreadDescription, which older Windows lacks; the
// host's threads stay unnamed there rather than import it.
void name_thread(std::thread&, const char*) {}

struct Realtime::State {
  std::set<DWORD> threads_before;
  bool raised = false;
};

namespace {

std::set<DWORD> threads_of_this_process() {
  std::set<DWORD> ids;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot.value)
    return ids;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot.value, &entry); more; more = Thread32Next(snapshot.value, &entry))
    if (entry.th32OwnerProcessID == self)
      ids.insert(entry.th32ThreadID);
  return ids;
}

} // namespace

Realtime::Realtime() : state_(std::make_unique<State>()) {}
Realtime::~Realtime() = default;

bool Realtime::before_start(int, std::string& error) {
  if (!SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS)) {
    error = "the high priority class is not permitted (" + error_text(GetLastError()) + ")";
    return false;
  }
  state_->threads_before = threads_of_this_process();
  state_->raised = true;
  return true;
}

void Realtime::after_start() {
  if (!state_->raised)
    return;
  // A thread does not inherit its creator's priority on Windows: raise the
  // ones startPLC created, found as those that were not there before it:
  // the PLC thread, and any the system made for the library's calls (Wine's
  // multimedia timer makes one for timeBeginPeriod).
  for (DWORD id : threads_of_this_process()) {
    if (state_->threads_before.count(id))
      continue;
    Handle thread(OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, id));
    if (thread.value)
      SetThreadPriority(thread.value, THREAD_PRIORITY_TIME_CRITICAL);
  }
  state_->raised = false;
}

// Windows pages the PLC thread's memory as it likes; nothing more is done.
std::string Realtime::memory_note() const { return {}; }
std::string Realtime::memory_warning() const { return {}; }

// ---- Files -----------------------------------------------------------------------

std::string executable_directory() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (length == 0 || length >= std::size(path))
    return {};
  return std::filesystem::path(std::wstring(path, length)).parent_path().string();
}

const char* library_file_name() { return "Brevanti1.dll"; }
const char* python_module_file_name() { return "brevanti-host-python.dll"; }

void exit_now(int status) { _exit(status); }

// ---- Sleeper -----------------------------------------------------------------------

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

struct Sleeper::State {
  // A high-resolution timer where the system has one (Windows 10 1803 on),
  // else a plain one, whose resolution the library's timer request raises.
  Handle timer{[] {
    const HANDLE high =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    return high ? high : CreateWaitableTimerW(nullptr, FALSE, nullptr);
  }()};
  Handle woken{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

Sleeper::Sleeper() : state_(std::make_unique<State>()) {}
Sleeper::~Sleeper() = default;

bool Sleeper::sleep_until(int64_t due_ns) {
  State& s = *state_;
  if (!s.timer.value || !s.woken.value)
    return false;
  // A waitable timer's absolute times are wall-clock times, which may be
  // set; the schedule stays on the monotonic clock, and the timer is armed
  // for what is left to it (negative: relative, in 100 ns units).
  const int64_t left = due_ns - monotonic_ns();
  LARGE_INTEGER due;
  due.QuadPart = -(left > 0 ? (left + 99) / 100 : 0);
  if (due.QuadPart == 0)
    due.QuadPart = -1;
  if (!SetWaitableTimer(s.timer.value, &due, 0, nullptr, nullptr, FALSE))
    return false;
  HANDLE handles[2] = {s.woken.value, s.timer.value};
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

void Sleeper::wake_for_good() { SetEvent(state_->woken.value); }

} // namespace host::platform
