// The host's clock, threads and files on Linux: CLOCK_MONOTONIC, SCHED_FIFO
// and locked memory for --realtime, timerfd for absolute sleeps,
// /proc/self/exe for the executable's place.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <system_error>

#include "host_platform.h"
#include "linux_fd.h"

namespace host::platform {

// ---- Clock -----------------------------------------------------------------------

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

tm local_time(time_t t) {
  tm broken = {};
  localtime_r(&t, &broken);
  return broken;
}

void init_time_zone() { tzset(); }

// ---- Threads ---------------------------------------------------------------------

void name_thread(std::thread& thread, const char* name) { pthread_setname_np(thread.native_handle(), name); }

// The PLC thread's stack with --realtime: bounded, since all of it is made
// resident (the default would be 8 MiB).
constexpr size_t kRealtimeStackBytes = size_t{512} * 1024;

struct Realtime::State {
  bool raised = false;
  bool stack_set = false;
  pthread_attr_t saved_default;
  std::string note, warning;
};

Realtime::Realtime() : state_(std::make_unique<State>()) {}
Realtime::~Realtime() = default;

bool Realtime::before_start(int priority, std::string& error) {
  sched_param parameter = {};
  parameter.sched_priority = priority;
  const int failed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
  if (failed != 0) {
    error =
        "SCHED_FIFO priority " + std::to_string(priority) + " is not permitted (" + strerror(failed) + ")";
    return false;
  }
  state_->raised = true;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory is far too large to lock, and its threads
  // want larger stacks: these builds test the priority alone.
  state_->warning = "memory not locked in a sanitizer build";
  return true;
#endif
  // Pages locked as they are touched: nothing already mapped is read in
  // just for the lock. Then, for startPLC alone, every new mapping is locked
  // at once, which makes the PLC thread's whole stack resident.
  if (mlockall(MCL_CURRENT | MCL_ONFAULT) != 0 || mlockall(MCL_FUTURE) != 0) {
    state_->warning =
        std::string("memory not locked (") + strerror(errno) + "): a page fault can delay the PLC thread";
    return true;
  }
  pthread_attr_t stack;
  if (pthread_getattr_default_np(&state_->saved_default) == 0 && pthread_attr_init(&stack) == 0) {
    state_->stack_set = pthread_attr_setstacksize(&stack, kRealtimeStackBytes) == 0 &&
                        pthread_setattr_default_np(&stack) == 0;
    pthread_attr_destroy(&stack);
  }
  state_->note = state_->stack_set ? "memory locked, PLC thread stack of " +
                                         std::to_string(kRealtimeStackBytes / 1024) + " KiB pre-faulted"
                                   : "memory locked, PLC thread stack pre-faulted";
  return true;
}

void Realtime::after_start() {
  if (!state_->raised)
    return;
  // The host's own threads, created from here on, stay at normal priority,
  // with the default stack, and their memory is locked only as touched.
  sched_param parameter = {};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameter);
  if (state_->stack_set) {
    pthread_setattr_default_np(&state_->saved_default);
    state_->stack_set = false;
  }
  if (!state_->note.empty())
    mlockall(MCL_CURRENT | MCL_ONFAULT); // ends MCL_FUTURE; what is locked stays locked
  state_->raised = false;
}

std::string Realtime::memory_note() const { return state_->note; }
std::string Realtime::memory_warning() const { return state_->warning; }

// ---- Files -----------------------------------------------------------------------

std::string executable_directory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

const char* library_file_name() { return "libBrevanti1.so"; }
const char* python_module_file_name() { return "brevanti-host-python.so"; }

void exit_now(int status) { _exit(status); }

// ---- Sleeper -----------------------------------------------------------------------

struct Sleeper::State {
  int timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  int wake_fd = eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> woken{false};

  ~State() {
    close_fd(timer_fd);
    close_fd(wake_fd);
  }
};

Sleeper::Sleeper() : state_(std::make_unique<State>()) {}
Sleeper::~Sleeper() = default;

bool Sleeper::sleep_until(int64_t due_ns) {
  State& s = *state_;
  if (s.timer_fd < 0 || s.wake_fd < 0)
    return false;
  // An absolute expiry of the same clock monotonic_ns() reads: a due time
  // already past expires at once.
  itimerspec due = {};
  due.it_value.tv_sec = static_cast<time_t>(due_ns / 1000000000);
  due.it_value.tv_nsec = static_cast<long>(due_ns % 1000000000);
  if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0)
    due.it_value.tv_nsec = 1; // all zero would disarm the timer
  if (timerfd_settime(s.timer_fd, TFD_TIMER_ABSTIME, &due, nullptr) != 0)
    return false;
  for (;;) {
    if (s.woken)
      return false;
    pollfd fds[2] = {{s.timer_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (fds[1].revents)
      return false;
    uint64_t expiries;
    if ((fds[0].revents & POLLIN) && read(s.timer_fd, &expiries, sizeof expiries) == sizeof expiries)
      return !s.woken;
  }
}

void Sleeper::wake_for_good() {
  state_->woken = true;
  if (state_->wake_fd >= 0)
    signal_eventfd(state_->wake_fd);
}

} // namespace host::platform
