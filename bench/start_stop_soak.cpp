// Start/stop soak: startPLC and stopPLC, 10 000 pairs by default, on the
// native platform at a 1 ms cycle, while a debug reader loops on
// GetDebugData/FreeDebugData and a log writer logs without pause. Resident
// memory and open descriptors are measured before the first pair and every
// tenth of the way; the program fails (exit 1) if either has grown at the end
// beyond a small allowance, or a pair failed.
//
//   brevanti_start_stop_soak [PAIRS]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "application.h"
#include "reliability.h"

using namespace std::chrono;

int main(int argc, char** argv) {
  const long pairs = argc > 1 ? atol(argv[1]) : 10000;
  reliability::enter_scratch_directory();
  common_ticktime__ = 1000000; // 1 ms: every pair runs a few cycles

  std::atomic<bool> done{false};
  std::atomic<uint64_t> samples{0}, records{0};
  std::thread reader([&] {
    while (!done.load()) {
      uint32_t tick = 0, size = 0;
      void* buffer = nullptr;
      if (GetDebugData(&tick, &size, &buffer) == 0) {
        ++samples;
        FreeDebugData();
      } else {
        std::this_thread::sleep_for(microseconds(100)); // stopped: the gates are closed
      }
    }
  });
  std::thread writer([&] {
    static const char text[] = "soak: a log record from a host thread";
    while (!done.load()) {
      records += static_cast<uint64_t>(LogMessage(2, text, sizeof text - 1));
      std::this_thread::sleep_for(microseconds(50));
    }
  });

  const long rss_before = reliability::rss_kib();
  const int fds_before = reliability::open_descriptors();
  printf("%8s %10s %6s %10s %10s\n", "pairs", "rss_kib", "fds", "samples", "records");
  printf("%8d %10ld %6d %10llu %10llu\n", 0, rss_before, fds_before, 0ull, 0ull);
  const auto start = steady_clock::now();
  long failed = 0;
  const std::vector<std::pair<uint32_t, const void*>> rows{{0, nullptr}, {27, nullptr}, {29, nullptr}};
  for (long pair = 1; pair <= pairs; ++pair) {
    if (startPLC(0, nullptr) != 0)
      ++failed;
    reliability::select_rows(rows);
    std::this_thread::sleep_for(microseconds(1500)); // one or two cycles
    stopPLC();
    if (pair % (pairs >= 10 ? pairs / 10 : 1) == 0)
      printf("%8ld %10ld %6d %10llu %10llu\n", pair, reliability::rss_kib(), reliability::open_descriptors(),
             static_cast<unsigned long long>(samples.load()),
             static_cast<unsigned long long>(records.load()));
  }
  const double seconds = duration<double>(steady_clock::now() - start).count();
  done.store(true);
  reader.join();
  writer.join();

  const long rss_growth = reliability::rss_kib() - rss_before;
  const int fd_growth = reliability::open_descriptors() - fds_before;
  printf("%ld pairs in %.1f s (%.2f ms a pair), %ld failed starts; rss %+ld KiB, descriptors %+d; "
         "%llu samples, %llu log records\n",
         pairs, seconds, 1000.0 * seconds / static_cast<double>(pairs), failed, rss_growth, fd_growth,
         static_cast<unsigned long long>(samples.load()), static_cast<unsigned long long>(records.load()));
  // The allocator may keep a few pages it touched late, and a descriptor of
  // the last stop's timer may still be on its way to being reclaimed; a leak
  // per pair would show as far more than this over thousands of pairs.
  const bool flat = rss_growth <= 512 && fd_growth <= 1;
  printf("%s\n", flat && failed == 0 ? "flat: no growth per pair" : "GROWTH or failures");
  return flat && failed == 0 ? 0 : 1;
}
