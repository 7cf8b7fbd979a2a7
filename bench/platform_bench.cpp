// Cost of the platform's semaphores on the native backend: the try and
// release that the PLC thread makes on the gates every cycle, and a wake-up
// round trip between two threads (a release that wakes a waiter, twice). The
// yardstick is the same round trip on std::mutex and std::condition_variable.
// Plain timing, no benchmark library, so that it builds for Windows too:
//   brevanti_bench_platform [REPETITIONS]   (median of each, default 9)
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per call of `step`, over `count` calls.
template <typename Step> double per_call(int count, Step step) {
  const auto started = Clock::now();
  for (int i = 0; i < count; ++i)
    step();
  return std::chrono::duration<double, std::nano>(Clock::now() - started).count() / count;
}

double sem_try_and_release(int count) {
  PlcHandle sem = plat_sem_create(1, 1);
  const double result = per_call(count, [&] {
    plat_sem_trywait(sem);
    plat_sem_release(sem);
  });
  plat_sem_close(sem);
  return result;
}

// The partner waits for `ping` and answers on `pong` until `ping` is closed.
double sem_round_trip(int count) {
  PlcHandle ping = plat_sem_create(0, 1);
  PlcHandle pong = plat_sem_create(0, 1);
  std::thread partner([&] {
    while (plat_sem_wait(ping) == PLAT_WAIT_OK)
      plat_sem_release(pong);
  });
  const double result = per_call(count, [&] {
    plat_sem_release(ping);
    plat_sem_wait(pong);
  });
  plat_sem_close(ping);
  partner.join();
  plat_sem_close(pong);
  return result;
}

// A binary semaphore on the standard library, for the yardstick.
struct StdSem {
  std::mutex mutex;
  std::condition_variable changed;
  bool count = false;
  bool closed = false;
  void release() {
    std::lock_guard<std::mutex> guard(mutex);
    count = true;
    changed.notify_one();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return count || closed; });
    count = false;
    return !closed;
  }
  void close() {
    std::lock_guard<std::mutex> guard(mutex);
    closed = true;
    changed.notify_all();
  }
};

double std_round_trip(int count) {
  StdSem ping;
  StdSem pong;
  std::thread partner([&] {
    while (ping.wait())
      pong.release();
  });
  const double result = per_call(count, [&] {
    ping.release();
    pong.wait();
  });
  ping.close();
  partner.join();
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
  std::vector<double> try_release, sem_trip, std_trip;
  for (int i = 0; i < repetitions; ++i) { // interleaved: the machine's noise hits all three alike
    try_release.push_back(sem_try_and_release(200000));
    sem_trip.push_back(sem_round_trip(5000));
    std_trip.push_back(std_round_trip(5000));
  }
  const double yardstick = median(std_trip);
  printf("median of %d           time     ratio to std round trip\n", repetitions);
  printf("sem try + release      %8.0f ns  %.5f\n", median(try_release), median(try_release) / yardstick);
  printf("sem wake-up round trip %8.0f ns  %.2f\n", median(sem_trip), median(sem_trip) / yardstick);
  printf("std wake-up round trip %8.0f ns  1.00\n", yardstick);
  return 0;
}
