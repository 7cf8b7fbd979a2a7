// Linux backend: the primitives of os.h on file descriptors, so that the
// timer wait can poll the timer and the stop signal together. An event is an
// eventfd, the periodic timer a timerfd on CLOCK_MONOTONIC: cycles are paced
// by the kernel, never by sleeping in the loop. The critical section (Atomic64CS,
// the core's slot locks) inherits priority: the PLC thread takes it every cycle.
// The files are in linux_files.cpp.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>

#include "os.h"
#include "platform.h"

namespace {

bool failed_with(int error) {
  last_error = static_cast<uint32_t>(error);
  return false;
}
bool failed() { return failed_with(errno); }

int fd(OsHandle handle) { return static_cast<int>(handle); }

// Reads a counter descriptor (non-blocking): true when it held a count.
bool consume(int descriptor) {
  uint64_t count = 0;
  return read(descriptor, &count, sizeof count) == sizeof count;
}

// Polls until one of the descriptors is readable; false on an error.
bool poll_readable(pollfd* fds, nfds_t count) {
  while (poll(fds, count, -1) < 0)
    if (errno != EINTR)
      return failed();
  return true;
}

void* thread_trampoline(void* argument) {
  // Timer slack widens every wake-up of this thread; the PLC thread wants its
  // expiries on time.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the thread's exit code
  return reinterpret_cast<void*>(static_cast<intptr_t>(core_thread_main(argument)));
}

pthread_mutex_t* native(PlcCriticalSection* cs) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->opaque));
}

bool made(OsHandle* handle, int descriptor) {
  *handle = static_cast<OsHandle>(descriptor);
  return descriptor >= 0 || failed();
}

timespec span(int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
}

} // namespace

bool os_event_create(OsHandle* event) { return made(event, eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }
void os_event_destroy(OsHandle event) { close(fd(event)); }

bool os_event_signal(OsHandle event) {
  const uint64_t one = 1;
  return write(fd(event), &one, sizeof one) == sizeof one || failed();
}

// Another waiter may take the signal between poll and read: a return
// without a signal, which the core allows.
bool os_event_wait(OsHandle event) {
  pollfd readable = {fd(event), POLLIN, 0};
  if (!poll_readable(&readable, 1))
    return false;
  consume(fd(event));
  return true;
}

bool os_timer_create(OsHandle* timer) {
  return made(timer, timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
}
void os_timer_destroy(OsHandle timer) { close(fd(timer)); }

// A due time of 0 or more is a moment already past: expire at once. timerfd_settime
// replaces the programming and discards expiries not yet read.
bool os_timer_arm(OsHandle timer, int64_t due_100ns, int32_t period_ms) {
  const itimerspec programming = {span(int64_t{period_ms} * 1000000),
                                  due_100ns < 0 ? span(-due_100ns * 100) : timespec{0, 1}};
  return timerfd_settime(fd(timer), 0, &programming, nullptr) == 0 || failed();
}

OsWake os_timer_wait(OsHandle timer, OsHandle stop) {
  pollfd fds[2] = {{fd(stop), POLLIN, 0}, {fd(timer), POLLIN, 0}};
  for (;;) {
    if (!poll_readable(fds, 2))
      return OsWake::Failed;
    if (fds[0].revents != 0) {
      consume(fd(stop));
      return OsWake::Stopped;
    }
    // The expiry count is dropped: an overrun counts once. Nothing to read:
    // re-programmed between poll and read.
    if (consume(fd(timer)))
      return OsWake::Expired;
  }
}

void plat_request_timer_resolution() {}

// The default attributes keep the creator's policy and priority (glibc's
// default is PTHREAD_INHERIT_SCHED): a host that starts the runtime from a
// SCHED_FIFO thread gets a SCHED_FIFO PLC thread.
bool os_thread_start(OsHandle* thread, void* argument) {
  pthread_t native_thread{};
  const int error = pthread_create(&native_thread, nullptr, thread_trampoline, argument);
  *thread = static_cast<OsHandle>(native_thread);
  return error == 0 || failed_with(error);
}

bool os_thread_join(OsHandle thread) {
  const int error = pthread_join(static_cast<pthread_t>(thread), nullptr);
  return error == 0 || failed_with(error);
}
void os_thread_detach(OsHandle thread) { pthread_detach(static_cast<pthread_t>(thread)); }

void plat_thread_normal_priority() {
  sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
}

static_assert(sizeof(pthread_mutex_t) <= sizeof(PlcCriticalSection), "critical section storage");
static_assert(alignof(pthread_mutex_t) <= alignof(PlcCriticalSection), "critical section alignment");

// Priority inheritance: a host thread holding the section runs at the PLC
// thread's priority while the PLC thread waits for it.
void plat_cs_init(PlcCriticalSection* cs) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(new (cs->opaque) pthread_mutex_t, &attributes);
  pthread_mutexattr_destroy(&attributes);
}
void plat_cs_enter(PlcCriticalSection* cs) { pthread_mutex_lock(native(cs)); }
void plat_cs_leave(PlcCriticalSection* cs) { pthread_mutex_unlock(native(cs)); }
void plat_cs_delete(PlcCriticalSection* cs) { pthread_mutex_destroy(native(cs)); }

void plat_clock_now(int32_t* seconds, int32_t* milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  *seconds = static_cast<int32_t>(now.tv_sec);
  *milliseconds = static_cast<int32_t>(now.tv_nsec / 1000000);
}

uint32_t os_error_code(OsError error) {
  static constexpr uint32_t codes[] = {EMFILE, EBADF, EINVAL};
  return codes[static_cast<int>(error)];
}
