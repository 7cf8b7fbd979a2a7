// Win32 backend: the primitives of os.h on kernel objects. An event is an
// auto-reset event, the periodic timer an unnamed (so private to the process)
// auto-reset waitable timer, waited on together with the stop event; threads
// come from CreateThread. Atomic64CS is a CRITICAL_SECTION, the clock _ftime,
// files kernel file handles.

// windows.h comes first: the other Windows headers build on its types.
#include <windows.h>
// timeBeginPeriod, _ftime, snprintf.
#include <mmsystem.h>
#include <stdio.h>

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

// ---- Files --------------------------------------------------------------------
// Kernel file handles: no C runtime buffer stands between a write and its
// result, and FlushFileBuffers puts the data on the disk.

namespace {
HANDLE handle_of(PlatFile* file) { return file ? reinterpret_cast<HANDLE>(file) : INVALID_HANDLE_VALUE; }

PlatFile* opened(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    failed();
    return nullptr;
  }
  return reinterpret_cast<PlatFile*>(handle);
}

bool succeeded(BOOL result) {
  if (!result)
    failed();
  return result != 0;
}
} // namespace

PlatFile* plat_file_open_read(const char* path) {
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS; anything
  // that is not a disk file (a pipe, a device) is refused after the open.
  PlatFile* file =
      opened(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file && GetFileType(handle_of(file)) != FILE_TYPE_DISK) {
    CloseHandle(handle_of(file));
    last_error = PLAT_ERROR_NOT_REGULAR;
    return nullptr;
  }
  return file;
}

PlatFile* plat_file_create(const char* path) {
  return opened(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

int64_t plat_file_size(PlatFile* file) {
  LARGE_INTEGER size{};
  return succeeded(GetFileSizeEx(handle_of(file), &size)) ? size.QuadPart : -1;
}

int64_t plat_file_read(PlatFile* file, uint64_t offset, void* buffer, size_t size) {
  DWORD count = 0;
  const DWORD wanted = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (ReadFile(handle_of(file), buffer, wanted, &count, &at))
    return count;
  if (GetLastError() == ERROR_HANDLE_EOF) // a read at or past the end
    return 0;
  failed();
  return -1;
}

bool plat_file_write(PlatFile* file, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    DWORD count = 0;
    const DWORD wanted = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
    if (!succeeded(WriteFile(handle_of(file), bytes, wanted, &count, nullptr)))
      return false;
    if (count == 0) {
      last_error = ERROR_DISK_FULL;
      return false;
    }
    bytes += count;
    size -= count;
  }
  return true;
}

bool plat_file_sync(PlatFile* file) { return succeeded(FlushFileBuffers(handle_of(file))); }
bool plat_file_close(PlatFile* file) {
  if (!file) { // never INVALID_HANDLE_VALUE: that is the process's own pseudo-handle
    last_error = ERROR_INVALID_HANDLE;
    return false;
  }
  return succeeded(CloseHandle(handle_of(file)));
}

bool plat_file_rename(const char* from, const char* to) {
  // A directory moves only without MOVEFILE_REPLACE_EXISTING.
  const DWORD attributes = GetFileAttributesA(from);
  const bool directory =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (directory ? 0 : MOVEFILE_REPLACE_EXISTING);
  return succeeded(MoveFileExA(from, to, flags));
}

bool plat_file_remove(const char* path) { return succeeded(DeleteFileA(path)); }

PlatPathKind plat_path_kind(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return PlatPathKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return PlatPathKind::Directory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PlatPathKind::Other : PlatPathKind::Regular;
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH returns once the rename is on the
// disk; Windows has no separate call for a directory's entries.
bool plat_dir_sync() { return true; }

void plat_error_text(uint32_t code, char* text, size_t size) {
  if (size == 0)
    return;
  if (code == PLAT_ERROR_NOT_REGULAR) {
    snprintf(text, size, "not a regular file");
    return;
  }
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code, 0, text, static_cast<DWORD>(size), nullptr);
  if (length == 0) {
    snprintf(text, size, "error %u", static_cast<unsigned>(code));
    return;
  }
  // One line: no trailing period-space or line end.
  for (DWORD end = length; end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' ||
                                       text[end - 1] == ' ' || text[end - 1] == '.');
       --end)
    text[end - 1] = '\0';
}
