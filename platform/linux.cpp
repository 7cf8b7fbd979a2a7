// Linux backend. The periodic timer is a timerfd on CLOCK_MONOTONIC waited on
// together with an eventfd that carries the stop signal, so cycles are paced
// by the kernel and never by sleeping in the loop.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>

#include "handle_pool.h"
#include "platform.h"
#include "std_sync.h"
#include "stdio_files.h"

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

// ---- Clock and errors ---------------------------------------------------------

void plat_clock_now(int32_t* seconds, int32_t* milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  *seconds = static_cast<int32_t>(now.tv_sec);
  *milliseconds = static_cast<int32_t>(now.tv_nsec / 1000000);
}

uint32_t plat_last_error() { return last_error; }

// ---- Files --------------------------------------------------------------------

PlatFile* plat_fopen(const char* path, const char* mode) {
  FILE* file = fopen(path, mode);
  if (!file)
    remember_errno();
  return reinterpret_cast<PlatFile*>(file);
}
size_t plat_fwrite(const void* buffer, size_t size, PlatFile* file) {
  return fwrite(buffer, 1, size, native(file));
}
// POSIX rename replaces an existing target atomically.
int plat_rename(const char* from, const char* to) { return rename(from, to); }
