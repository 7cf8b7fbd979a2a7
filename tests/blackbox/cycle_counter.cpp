// Runs the library for a while and prints how many cycles it ran:
//   brevanti_cycle_counter LIBRARY MILLISECONDS
// prints "CYCLES ELAPSED_MS". The black-box tests start several at once, each
// a process of its own, as several hosts on one machine would be.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "brevanti1.h"
#include "library_loader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LIBRARY MILLISECONDS\n", argv[0]);
    return 2;
  }
  LibraryLoader library;
  if (!library.load(argv[1])) {
    std::fprintf(stderr, "%s\n", library.error().c_str());
    return 1;
  }
  auto start = library.function<decltype(&startPLC)>("startPLC");
  auto stop = library.function<decltype(&stopPLC)>("stopPLC");
  auto* tick = library.data<uint32_t>("__tick");
  static char program[] = "cycle_counter";
  char* args[] = {program, nullptr};
  if (!start || !stop || !tick || start(1, args) != 0)
    return 1;
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  const uint32_t cycles = std::atomic_ref<uint32_t>(*tick).load();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  stop();
  std::printf("%u %lld\n", cycles,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  return 0;
}
