// Preloaded into brevanti-host by a test (LD_PRELOAD) to make the system
// misbehave in two ways, each only when its variable is set:
// - BREVANTI_TEST_REFUSE_THREAD=N: the N-th call of pthread_create in the
//   process and every later one fail with EAGAIN, as when a process has
//   reached its limit of threads;
// - BREVANTI_TEST_STEP_WALL_CLOCK=MS:SECONDS: MS milliseconds after the
//   first reading, the wall clock (CLOCK_REALTIME) jumps by SECONDS, as when
//   someone sets the clock, without touching the machine's clock.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

namespace {
std::atomic<int> calls{0};
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const char* refuse_from = getenv("BREVANTI_TEST_REFUSE_THREAD");
  if (refuse_from && ++calls >= atoi(refuse_from))
    return EAGAIN;
  return next(thread, attributes, body, argument);
}

namespace {

struct ClockStep {
  bool wanted = false;
  int64_t after_ns = 0;
  int64_t by_ns = 0;
  int64_t first_ns = 0;
};

int64_t as_ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time) {
  using Get = int (*)(clockid_t, timespec*);
  static const Get next = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = next(clock, time);
  if (clock != CLOCK_REALTIME || result != 0)
    return result;
  static const ClockStep step = [] {
    ClockStep s;
    long long after_ms = 0, by_s = 0;
    const char* text = getenv("BREVANTI_TEST_STEP_WALL_CLOCK");
    if (text && sscanf(text, "%lld:%lld", &after_ms, &by_s) == 2) {
      s.wanted = true;
      s.after_ns = after_ms * 1000000;
      s.by_ns = by_s * 1000000000;
      timespec now;
      next(CLOCK_MONOTONIC, &now);
      s.first_ns = as_ns(now);
    }
    return s;
  }();
  if (!step.wanted)
    return result;
  timespec monotonic;
  next(CLOCK_MONOTONIC, &monotonic);
  if (as_ns(monotonic) - step.first_ns >= step.after_ns) {
    const int64_t shifted = as_ns(*time) + step.by_ns;
    time->tv_sec = static_cast<time_t>(shifted / 1000000000);
    time->tv_nsec = static_cast<long>(shifted % 1000000000);
  }
  return result;
}
