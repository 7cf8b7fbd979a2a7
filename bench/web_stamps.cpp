// Config0 with a stamp of CLOCK_MONOTONIC at the start of every cycle, for
// measuring the PLC thread's wake-ups inside a running brevanti-host: the
// library is linked with --wrap=config_run__, so the runtime's call reaches
// this wrapper first. The stamps go into a fixed array (nothing is
// allocated on the cycle path) and are written, one per line, to the file
// named by BREVANTI_STAMPS when the library is unloaded.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

namespace {

constexpr size_t kMostStamps = 1 << 18; // 87 minutes at 20 ms
int64_t stamps[kMostStamps];
std::atomic<size_t> count{0};

struct WriteAtUnload {
  ~WriteAtUnload() {
    const char* path = getenv("BREVANTI_STAMPS");
    FILE* file = path ? fopen(path, "w") : nullptr;
    if (!file)
      return;
    const size_t n = count.load();
    for (size_t i = 0; i < n; ++i)
      fprintf(file, "%lld\n", static_cast<long long>(stamps[i]));
    fclose(file);
  }
} write_at_unload;

} // namespace

extern "C" void __real_config_run__(uint32_t tick);

extern "C" void __wrap_config_run__(uint32_t tick) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const size_t at = count.load(std::memory_order_relaxed);
  if (at < kMostStamps) {
    stamps[at] = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    count.store(at + 1, std::memory_order_release);
  }
  __real_config_run__(tick);
}
