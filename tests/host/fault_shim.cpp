// Preloaded into brevanti-host by a test (LD_PRELOAD) to make the system
// refuse threads: with BREVANTI_TEST_REFUSE_THREAD=N set, the N-th call of
// pthread_create in the process and every later one fail with EAGAIN, as
// when a process has reached its limit of threads.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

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
