// Linux backend. The periodic timer is a timerfd on CLOCK_MONOTONIC waited on
// together with an eventfd that carries the stop signal, so cycles are paced
// by the kernel and never by sleeping in the loop.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>

#include "handle_pool.h"
#include "platform.h"
#include "std_sync.h"

namespace {

thread_local uint32_t last_error = 0;

void remember_errno() { last_error = static_cast<uint32_t>(errno); }

// ---- Timer ------------------------------------------------------------------

struct TimerSlot {
  bool open = false;
  uint32_t generation = 0;
  std::mutex mutex;
  int timer_fd = -1;
  int stop_fd = -1;
  std::atomic<int> waiters{0};
};

HandlePool<TimerSlot, 16> timer_pool;

bool open_timer_fds(TimerSlot& slot) {
  if (slot.timer_fd < 0)
    slot.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (slot.stop_fd < 0)
    slot.stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (slot.timer_fd < 0 || slot.stop_fd < 0)
    return false;
  // A reused slot: disarm the old programming and take back the stop signal.
  itimerspec disarm{};
  timerfd_settime(slot.timer_fd, 0, &disarm, nullptr);
  uint64_t drained = 0;
  while (read(slot.stop_fd, &drained, sizeof drained) > 0) {
  }
  return true;
}

// ---- Thread -----------------------------------------------------------------

struct ThreadSlot {
  bool open = false;
  uint32_t generation = 0;
  std::mutex mutex;
  pthread_t thread{};
  std::atomic<bool> joinable{false};
  PlatThreadBody body = nullptr;
  void* parameter = nullptr;
};

HandlePool<ThreadSlot, 16> thread_pool;

void* thread_trampoline(void* raw) {
  auto* slot = static_cast<ThreadSlot*>(raw);
  // Timer slack widens every wake-up of this thread; the PLC thread wants its
  // expiries on time.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  PlatThreadBody body = slot->body;
  void* parameter = slot->parameter;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the thread's exit code
  return reinterpret_cast<void*>(static_cast<intptr_t>(body(parameter)));
}

} // namespace

// ---- Semaphores ---------------------------------------------------------------

PlcHandle plat_sem_create(uint32_t initial, uint32_t maximum) {
  PlcHandle sem = std_sem_create(initial, maximum);
  if (!sem)
    last_error = EMFILE;
  return sem;
}
uint32_t plat_sem_wait(PlcHandle sem) { return std_sem_wait(sem, true); }
uint32_t plat_sem_trywait(PlcHandle sem) { return std_sem_wait(sem, false); }
bool plat_sem_release(PlcHandle sem) { return std_sem_release(sem); }
void plat_sem_close(PlcHandle sem) { std_sem_close(sem); }

// ---- Timer --------------------------------------------------------------------

PlcHandle plat_timer_create() {
  PlcHandle handle = nullptr;
  // A slot a thread still waits in (woken by the stop signal, not yet gone)
  // keeps its fds until that thread has left.
  TimerSlot* slot = timer_pool.claim(&handle, [](const TimerSlot& s) { return s.waiters.load() == 0; });
  if (!slot) {
    last_error = EMFILE;
    return nullptr;
  }
  if (!open_timer_fds(*slot)) {
    remember_errno();
    std::lock_guard<std::mutex> guard(timer_pool.mutex());
    std::lock_guard<std::mutex> slot_guard(slot->mutex);
    slot->open = false;
    return nullptr;
  }
  return handle;
}

bool plat_timer_set(PlcHandle timer, int64_t due_100ns, int32_t period_ms) {
  // Programmed under the slot's lock: a stop and a new start cannot hand the
  // slot to another timer between the check and the programming.
  std::unique_lock<std::mutex> lock;
  TimerSlot* slot = timer_pool.lock_current(timer, lock);
  if (!slot) {
    last_error = EBADF;
    return false;
  }
  // A negative period is refused, as the Windows timer refuses it; the timer
  // keeps its previous programming.
  if (period_ms < 0) {
    last_error = EINVAL;
    return false;
  }
  itimerspec programming{};
  if (due_100ns < 0) {
    const int64_t due_ns = -due_100ns * 100;
    programming.it_value.tv_sec = static_cast<time_t>(due_ns / 1000000000);
    programming.it_value.tv_nsec = static_cast<long>(due_ns % 1000000000);
  } else {
    programming.it_value.tv_nsec = 1; // a moment already past: expire at once
  }
  programming.it_interval.tv_sec = period_ms / 1000;
  programming.it_interval.tv_nsec = static_cast<long>(period_ms % 1000) * 1000000L;
  // timerfd_settime replaces the programming and discards expiries not yet read.
  if (timerfd_settime(slot->timer_fd, 0, &programming, nullptr) != 0) {
    remember_errno();
    return false;
  }
  return true;
}

uint32_t plat_timer_wait(PlcHandle timer) {
  TimerSlot* slot = timer_pool.slot_of(timer);
  if (!slot)
    return PLAT_WAIT_FAILED;
  {
    std::lock_guard<std::mutex> guard(slot->mutex);
    if (!timer_pool.current(*slot, timer))
      return PLAT_WAIT_FAILED;
    slot->waiters.fetch_add(1);
  }
  uint32_t result = PLAT_WAIT_FAILED;
  for (;;) {
    pollfd fds[2] = {{slot->stop_fd, POLLIN, 0}, {slot->timer_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      remember_errno();
      break;
    }
    if (fds[0].revents != 0)
      break; // stopped: the stop signal wins over a simultaneous expiry
    uint64_t expiries = 0;
    // Several expiries of one overrun count as one: the count is dropped.
    if (read(slot->timer_fd, &expiries, sizeof expiries) == sizeof expiries) {
      result = PLAT_WAIT_OK;
      break;
    }
    // EAGAIN: re-programmed between poll and read; wait for the new expiry.
  }
  slot->waiters.fetch_sub(1);
  return result;
}

void plat_timer_close(PlcHandle timer) {
  std::unique_lock<std::mutex> pool_lock;
  std::unique_lock<std::mutex> lock;
  TimerSlot* slot = timer_pool.lock_for_close(timer, pool_lock, lock);
  if (!slot)
    return;
  slot->open = false;
  const uint64_t one = 1;
  // The eventfd stays readable until the slot is reused, so every later wait
  // on this timer fails too. The fds are kept for reuse instead of closed
  // under a thread that may still be polling them.
  if (write(slot->stop_fd, &one, sizeof one) < 0)
    remember_errno();
}

void plat_request_timer_resolution() {}

// ---- Thread -------------------------------------------------------------------

PlcHandle plat_thread_create(PlatThreadBody body, void* parameter) {
  PlcHandle handle = nullptr;
  ThreadSlot* slot = thread_pool.claim(&handle, [](const ThreadSlot& s) { return !s.joinable.load(); });
  if (!slot) {
    last_error = EAGAIN;
    return nullptr;
  }
  slot->body = body;
  slot->parameter = parameter;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Keep the creator's policy and priority: a host that starts the runtime
  // from a SCHED_FIFO thread gets a SCHED_FIFO PLC thread.
  pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
  const int error = pthread_create(&slot->thread, &attributes, thread_trampoline, slot);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    last_error = static_cast<uint32_t>(error);
    std::lock_guard<std::mutex> guard(thread_pool.mutex());
    std::lock_guard<std::mutex> slot_guard(slot->mutex);
    slot->open = false;
    return nullptr;
  }
  slot->joinable = true;
  return handle;
}

bool plat_thread_join(PlcHandle thread) {
  ThreadSlot* slot = thread_pool.slot_of(thread);
  if (!slot)
    return false;
  pthread_t native{};
  {
    std::lock_guard<std::mutex> guard(slot->mutex);
    if (!thread_pool.current(*slot, thread) || !slot->joinable)
      return false;
    native = slot->thread;
  }
  pthread_join(native, nullptr);
  std::lock_guard<std::mutex> guard(slot->mutex);
  slot->joinable = false;
  return true;
}

void plat_thread_close(PlcHandle thread) {
  std::unique_lock<std::mutex> pool_lock;
  std::unique_lock<std::mutex> lock;
  ThreadSlot* slot = thread_pool.lock_for_close(thread, pool_lock, lock);
  if (!slot)
    return;
  if (slot->joinable) {
    pthread_detach(slot->thread);
    slot->joinable = false;
  }
  slot->open = false;
}

void plat_thread_normal_priority() {
  sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
}

// ---- Clock and errors ---------------------------------------------------------

void plat_clock_now(int32_t* seconds, int32_t* milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  *seconds = static_cast<int32_t>(now.tv_sec);
  *milliseconds = static_cast<int32_t>(now.tv_nsec / 1000000);
}

uint32_t plat_last_error() { return last_error; }

// ---- Files --------------------------------------------------------------------
// Plain descriptors: no stdio buffer stands between a write and its result.

namespace {
int descriptor(PlatFile* file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)) - 1; }
PlatFile* as_file(int fd) { return reinterpret_cast<PlatFile*>(static_cast<intptr_t>(fd) + 1); }
} // namespace

PlatFile* plat_file_open_read(const char* path) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
  // waiting for one; the fstat then refuses it.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    remember_errno();
    return nullptr;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    last_error = S_ISREG(status.st_mode) ? static_cast<uint32_t>(errno) : PLAT_ERROR_NOT_REGULAR;
    close(fd);
    return nullptr;
  }
  // Reads of a regular file never wait; blocking mode keeps them plain.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return as_file(fd);
}

PlatFile* plat_file_create(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    remember_errno();
    return nullptr;
  }
  return as_file(fd);
}

int64_t plat_file_size(PlatFile* file) {
  struct stat status {};
  if (!file || fstat(descriptor(file), &status) != 0) {
    remember_errno();
    return -1;
  }
  return status.st_size;
}

int64_t plat_file_read(PlatFile* file, uint64_t offset, void* buffer, size_t size) {
  for (;;) {
    const ssize_t count = file ? pread(descriptor(file), buffer, size, static_cast<off_t>(offset)) : -1;
    if (count >= 0)
      return count;
    if (errno != EINTR) {
      remember_errno();
      return -1;
    }
  }
}

bool plat_file_write(PlatFile* file, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t count = file ? write(descriptor(file), bytes, size) : -1;
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0) {
      last_error = count == 0 ? static_cast<uint32_t>(ENOSPC) : static_cast<uint32_t>(errno);
      return false;
    }
    bytes += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

bool plat_file_sync(PlatFile* file) {
  if (file && fsync(descriptor(file)) == 0)
    return true;
  remember_errno();
  return false;
}

bool plat_file_close(PlatFile* file) {
  // Linux releases the descriptor even when close fails: never retry it.
  if (file && close(descriptor(file)) == 0)
    return true;
  remember_errno();
  return false;
}

// POSIX rename replaces an existing target atomically.
bool plat_file_rename(const char* from, const char* to) {
  if (rename(from, to) == 0)
    return true;
  remember_errno();
  return false;
}

bool plat_file_remove(const char* path) {
  if (unlink(path) == 0)
    return true;
  remember_errno();
  return false;
}

PlatPathKind plat_path_kind(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0)
    return PlatPathKind::Missing;
  if (S_ISREG(status.st_mode))
    return PlatPathKind::Regular;
  return S_ISDIR(status.st_mode) ? PlatPathKind::Directory : PlatPathKind::Other;
}

bool plat_dir_sync() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    remember_errno();
    return false;
  }
  const bool synced = fsync(fd) == 0;
  if (!synced)
    remember_errno();
  close(fd);
  return synced;
}

void plat_error_text(uint32_t code, char* text, size_t size) {
  if (size == 0)
    return;
  if (code == PLAT_ERROR_NOT_REGULAR) {
    snprintf(text, size, "not a regular file");
    return;
  }
  // The GNU strerror_r may return a static text instead of filling `text`.
  const char* message = strerror_r(static_cast<int>(code), text, size);
  if (message != text)
    snprintf(text, size, "%s", message);
}
