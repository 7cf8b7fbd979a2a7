// Win32 backend. Kernel semaphores for the gates, a waitable timer for the
// cycle, CreateThread for the PLC thread, a CRITICAL_SECTION for Atomic64CS,
// _ftime for the clock and kernel file handles. Native HANDLEs sit behind the
// generation-tagged handles of handle_pool.h, so a closed, stale or null
// handle fails at once and never reaches a kernel object.
//
// Closing a handle that another thread waits on is no defined wake-up on
// Windows, so nothing here closes a HANDLE under a waiter: closing a slot sets
// an event its waiters wait on beside the object, and the last one to leave
// releases the HANDLEs. WaitForMultipleObjects serves for those two waits
// (gate waits without limit and the timer wait); every other wait is on one
// object.

// windows.h comes first: the other Windows headers build on its types.
#include <windows.h>
// timeBeginPeriod, _ftime, stdio.
#include <mmsystem.h>
#include <stdio.h>

#include <atomic>
#include <new>
#include <sys/timeb.h>

#include "handle_pool.h"
#include "platform.h"

namespace {

thread_local uint32_t last_error = 0;

void remember_last_error() { last_error = static_cast<uint32_t>(GetLastError()); }

void close_native(HANDLE& handle) {
  if (handle)
    CloseHandle(handle);
  handle = nullptr;
}

// Gives back a slot whose create failed after the claim.
template <typename Pool, typename Slot> void give_back(Pool& pool, Slot& slot) {
  std::lock_guard<std::mutex> pool_guard(pool.mutex());
  std::lock_guard<std::mutex> guard(slot.mutex);
  slot.open = false;
}

// ---- Semaphores ---------------------------------------------------------------
// A kernel semaphore with maximum 1 is already the binary semaphore without
// owner that the gates need: ReleaseSemaphore fails without effect at count 1.
// Each slot has a manual-reset close event beside it. A wait without limit
// waits on both, the close event first: the close fails every wait under way
// and every later one, while a wait that a release satisfied before the close
// keeps its signal (the stop's last debug signal reaches a blocked reader just
// before the semaphore is closed). The last waiter to leave a closed slot
// releases both HANDLEs.

struct SemSlot {
  bool open = false;
  uint32_t generation = 0;
  std::mutex mutex;
  HANDLE native = nullptr;
  HANDLE closed = nullptr;
  std::atomic<int> waiters{0}; // changed under `mutex`
};

HandlePool<SemSlot, 64> sem_pool;

void release_natives(SemSlot& slot) {
  close_native(slot.native);
  close_native(slot.closed);
}

uint32_t sem_wait(PlcHandle sem, bool wait_forever) {
  SemSlot* slot = sem_pool.slot_of(sem);
  if (!slot)
    return PLAT_WAIT_FAILED;
  HANDLE objects[2];
  {
    std::lock_guard<std::mutex> guard(slot->mutex);
    if (!sem_pool.current(*slot, sem))
      return PLAT_WAIT_FAILED;
    objects[0] = slot->closed;
    objects[1] = slot->native;
    slot->waiters.fetch_add(1);
  }
  // A try never blocks, so it needs no close event.
  DWORD result =
      wait_forever ? WaitForMultipleObjects(2, objects, FALSE, INFINITE) : WaitForSingleObject(objects[1], 0);
  // A release that came before the close goes to the waiter it woke, even
  // when the close event, first in the list, is what the wait reports.
  if (wait_forever && result == WAIT_OBJECT_0 && WaitForSingleObject(objects[1], 0) == WAIT_OBJECT_0)
    result = WAIT_OBJECT_0 + 1;
  if (result == WAIT_FAILED)
    remember_last_error();
  std::lock_guard<std::mutex> guard(slot->mutex);
  slot->waiters.fetch_sub(1);
  if (!slot->open && slot->waiters.load() == 0)
    release_natives(*slot);
  if (result == (wait_forever ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0))
    return PLAT_WAIT_OK;
  return result == WAIT_TIMEOUT ? PLAT_WAIT_TIMEOUT : PLAT_WAIT_FAILED;
}

// ---- Timer --------------------------------------------------------------------
// The stop signal is a manual-reset event per slot: plat_timer_close sets it,
// and it stays set, so the pending and every later wait fail.

struct TimerSlot {
  bool open = false;
  uint32_t generation = 0;
  std::mutex mutex;
  HANDLE timer = nullptr;
  HANDLE stop = nullptr;
  std::atomic<int> waiters{0}; // changed under `mutex`
};

HandlePool<TimerSlot, 16> timer_pool;

// ---- Thread -------------------------------------------------------------------

struct ThreadSlot {
  bool open = false;
  uint32_t generation = 0;
  std::mutex mutex;
  HANDLE native = nullptr;
  bool joined = false;
  PlatThreadBody body = nullptr;
  void* parameter = nullptr;
};

HandlePool<ThreadSlot, 16> thread_pool;

DWORD WINAPI thread_trampoline(LPVOID raw) {
  auto* slot = static_cast<ThreadSlot*>(raw);
  return static_cast<DWORD>(slot->body(slot->parameter));
}

CRITICAL_SECTION* native(PlcCriticalSection* cs) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(cs->opaque));
}
} // namespace

// ---- Semaphores ---------------------------------------------------------------

PlcHandle plat_sem_create(uint32_t initial, uint32_t maximum) {
  PlcHandle handle = nullptr;
  // A slot whose closed-out waiters have not all left still owns its HANDLEs.
  SemSlot* slot = sem_pool.claim(&handle, [](const SemSlot& s) { return s.waiters.load() == 0; });
  if (!slot) {
    last_error = ERROR_TOO_MANY_SEMAPHORES;
    return nullptr;
  }
  // No security attributes, no name.
  HANDLE native = CreateSemaphoreA(nullptr, static_cast<LONG>(initial), static_cast<LONG>(maximum), nullptr);
  HANDLE closed = native ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (!closed) {
    remember_last_error();
    close_native(native);
    give_back(sem_pool, *slot);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(slot->mutex);
  slot->native = native;
  slot->closed = closed;
  return handle;
}

uint32_t plat_sem_wait(PlcHandle sem) { return sem_wait(sem, true); }
uint32_t plat_sem_trywait(PlcHandle sem) { return sem_wait(sem, false); }

bool plat_sem_release(PlcHandle sem) {
  std::unique_lock<std::mutex> lock;
  SemSlot* slot = sem_pool.lock_current(sem, lock);
  if (!slot)
    return false;
  return ReleaseSemaphore(slot->native, 1, nullptr) != 0;
}

void plat_sem_close(PlcHandle sem) {
  std::unique_lock<std::mutex> pool_lock;
  std::unique_lock<std::mutex> lock;
  SemSlot* slot = sem_pool.lock_for_close(sem, pool_lock, lock);
  if (!slot)
    return;
  slot->open = false;
  if (slot->waiters.load() == 0)
    release_natives(*slot);
  else
    SetEvent(slot->closed);
}

// ---- Timer --------------------------------------------------------------------

PlcHandle plat_timer_create() {
  PlcHandle handle = nullptr;
  TimerSlot* slot = timer_pool.claim(&handle, [](const TimerSlot& s) { return s.waiters.load() == 0; });
  if (!slot) {
    last_error = ERROR_TOO_MANY_OPEN_FILES;
    return nullptr;
  }
  // Auto-reset: the wait that sees an expiry consumes it. The stop event is
  // manual-reset: once set it fails every wait on this slot.
  HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, "WaitableTimer");
  HANDLE stop = timer ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (!stop) {
    remember_last_error();
    close_native(timer);
    give_back(timer_pool, *slot);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(slot->mutex);
  slot->timer = timer;
  slot->stop = stop;
  return handle;
}

bool plat_timer_set(PlcHandle timer, int64_t due_100ns, int32_t period_ms) {
  // Programmed under the slot's lock, so a set racing with the close never
  // reaches a released HANDLE.
  std::unique_lock<std::mutex> lock;
  TimerSlot* slot = timer_pool.lock_current(timer, lock);
  if (!slot) {
    last_error = ERROR_INVALID_HANDLE;
    return false;
  }
  // A negative period is refused and the timer keeps its programming (not
  // every implementation of SetWaitableTimer refuses it itself).
  if (period_ms < 0) {
    last_error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // Re-programming drops an expiry not yet waited for: the timer may still be
  // signalled from the old programming, so that expiry is taken first. (A
  // thread waiting right now would have taken it already; it goes on waiting
  // for the new first expiry.)
  WaitForSingleObject(slot->timer, 0);
  LARGE_INTEGER due;
  due.QuadPart = due_100ns;
  if (!SetWaitableTimer(slot->timer, &due, period_ms, nullptr, nullptr, FALSE)) {
    remember_last_error();
    return false;
  }
  return true;
}

uint32_t plat_timer_wait(PlcHandle timer) {
  TimerSlot* slot = timer_pool.slot_of(timer);
  if (!slot)
    return PLAT_WAIT_FAILED;
  HANDLE objects[2];
  {
    std::lock_guard<std::mutex> guard(slot->mutex);
    if (!timer_pool.current(*slot, timer))
      return PLAT_WAIT_FAILED;
    objects[0] = slot->stop;
    objects[1] = slot->timer;
    slot->waiters.fetch_add(1);
  }
  // The stop event beside the timer, and first, so that it wins over an
  // expiry that comes at the same time.
  const DWORD result = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
  if (result == WAIT_FAILED)
    remember_last_error();
  std::lock_guard<std::mutex> guard(slot->mutex);
  slot->waiters.fetch_sub(1);
  if (!timer_pool.current(*slot, timer)) {
    if (slot->waiters.load() == 0) {
      close_native(slot->timer);
      close_native(slot->stop);
    }
    return PLAT_WAIT_FAILED;
  }
  return result == WAIT_OBJECT_0 + 1 ? PLAT_WAIT_OK : PLAT_WAIT_FAILED;
}

void plat_timer_close(PlcHandle timer) {
  std::unique_lock<std::mutex> pool_lock;
  std::unique_lock<std::mutex> lock;
  TimerSlot* slot = timer_pool.lock_for_close(timer, pool_lock, lock);
  if (!slot)
    return;
  slot->open = false;
  SetEvent(slot->stop);
  if (slot->waiters.load() == 0) {
    close_native(slot->timer);
    close_native(slot->stop);
  }
}

// Asked at every start and never withdrawn.
void plat_request_timer_resolution() { timeBeginPeriod(1); }

// ---- Thread -------------------------------------------------------------------

PlcHandle plat_thread_create(PlatThreadBody body, void* parameter) {
  PlcHandle handle = nullptr;
  ThreadSlot* slot = thread_pool.claim(&handle);
  if (!slot) {
    last_error = ERROR_TOO_MANY_TCBS;
    return nullptr;
  }
  slot->body = body;
  slot->parameter = parameter;
  // Default security and stack size, running at once; the id is not kept.
  HANDLE native = CreateThread(nullptr, 0, thread_trampoline, slot, 0, nullptr);
  if (!native) {
    remember_last_error();
    give_back(thread_pool, *slot);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(slot->mutex);
  slot->native = native;
  slot->joined = false;
  return handle;
}

bool plat_thread_join(PlcHandle thread) {
  ThreadSlot* slot = thread_pool.slot_of(thread);
  if (!slot)
    return false;
  HANDLE native = nullptr;
  {
    std::lock_guard<std::mutex> guard(slot->mutex);
    if (!thread_pool.current(*slot, thread) || slot->joined)
      return false;
    native = slot->native;
  }
  if (WaitForSingleObject(native, INFINITE) != WAIT_OBJECT_0) {
    remember_last_error();
    return false;
  }
  std::lock_guard<std::mutex> guard(slot->mutex);
  slot->joined = true;
  return true;
}

void plat_thread_close(PlcHandle thread) {
  std::unique_lock<std::mutex> pool_lock;
  std::unique_lock<std::mutex> lock;
  ThreadSlot* slot = thread_pool.lock_for_close(thread, pool_lock, lock);
  if (!slot)
    return;
  // Closing the handle of a thread that still runs only lets it go on
  // unjoined, as a detach does.
  close_native(slot->native);
  slot->open = false;
}

// Threads of this backend start at the normal priority.
void plat_thread_normal_priority() {}

// ---- Critical section -----------------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PlcCriticalSection), "critical section storage");
static_assert(alignof(CRITICAL_SECTION) <= alignof(PlcCriticalSection), "critical section alignment");

void plat_cs_init(PlcCriticalSection* cs) { InitializeCriticalSection(new (cs->opaque) CRITICAL_SECTION); }
void plat_cs_enter(PlcCriticalSection* cs) { EnterCriticalSection(native(cs)); }
void plat_cs_leave(PlcCriticalSection* cs) { LeaveCriticalSection(native(cs)); }
void plat_cs_delete(PlcCriticalSection* cs) { DeleteCriticalSection(native(cs)); }

// ---- Atomics ------------------------------------------------------------------

static_assert(sizeof(LONG) == sizeof(int32_t), "LONG is 32 bits wide");

// InterlockedCompareExchange takes the new value before the compared one.
int32_t plat_cas32(volatile int32_t* target, int32_t expected, int32_t desired) {
  return static_cast<int32_t>(
      InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(target), desired, expected));
}

// ---- Clock and errors -----------------------------------------------------------

void plat_clock_now(int32_t* seconds, int32_t* milliseconds) {
  struct _timeb now;
  _ftime(&now);
  *seconds = static_cast<int32_t>(now.time);
  *milliseconds = static_cast<int32_t>(now.millitm);
}

uint32_t plat_last_error() { return last_error; }

// ---- Files --------------------------------------------------------------------
// Kernel file handles: no C runtime buffer stands between a write and its
// result, and FlushFileBuffers puts the data on the disk.

namespace {
HANDLE handle_of(PlatFile* file) { return file ? reinterpret_cast<HANDLE>(file) : INVALID_HANDLE_VALUE; }

PlatFile* opened(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    remember_last_error();
    return nullptr;
  }
  return reinterpret_cast<PlatFile*>(handle);
}

bool succeeded(BOOL result) {
  if (!result)
    remember_last_error();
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
  remember_last_error();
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
