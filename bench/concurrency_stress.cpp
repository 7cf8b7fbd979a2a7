// Concurrency stress on the native platform at a 1 ms cycle, for a number of
// seconds (10 by default): 8 log writers, a log reader that reads every
// index, a debug reader with every row selected that checks each sample, a
// forcer that forces VALUE_OUT (a cell the program assigns every cycle) to a
// new value every few milliseconds (each force a burst of resets and forces
// for about a millisecond, so that some fall between the program's force
// check and its store), a sync source calling align_tick, and a
// Python worker looping on PythonIterator. It counts:
//   log: records written, read whole, torn (found but not the bytes one
//        writer wrote: must be 0) and not found (overwritten before the
//        reader got to them: the ring's capacity, not a fault);
//   samples: taken, torn (a BOOL not 0 or 1, a TIME not normal, a tick not
//        rising: must be 0), cycles the reader missed, and samples where
//        VALUE_OUT showed the program's value while forced (a lost force);
//   forces: set, and lost (the cell not holding the value once the cycle in
//        which the force returned had ended: must be 0).
// Exit status 1 when anything that must be 0 is not.
//
//   brevanti_concurrency_stress [SECONDS]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application.h"
#include "config0.h"
#include "reliability.h"
#include "type_codes.h"

using namespace std::chrono;

namespace {

constexpr int kWriters = 8;
constexpr uint8_t kLevel = 3;
constexpr uint32_t kValueOutRow = 22;

std::atomic<bool> stopping{false};

// A record that says who wrote it and is filled from that alone, so a reader
// can tell a whole record from a mixed one.
std::string record_text(uint32_t writer, uint32_t sequence) {
  std::string text = "w" + std::to_string(writer) + " s" + std::to_string(sequence) + " ";
  const size_t length = 20 + (writer * 131 + sequence * 17) % 300;
  while (text.size() < length)
    text += static_cast<char>('a' + (writer + sequence + text.size()) % 26);
  return text;
}

bool is_whole(const char* bytes, uint32_t length) {
  uint32_t writer = 0, sequence = 0;
  if (sscanf(bytes, "w%u s%u ", &writer, &sequence) != 2 || writer >= kWriters)
    return false;
  const std::string expected = record_text(writer, sequence);
  return expected.size() == length && memcmp(expected.data(), bytes, length) == 0;
}

struct LogCounts {
  std::atomic<uint64_t> written{0}, whole{0}, torn{0}, not_found{0};
};

void log_writer(uint32_t writer, LogCounts& counts) {
  for (uint32_t sequence = 0; !stopping.load(); ++sequence) {
    const std::string text = record_text(writer, sequence);
    counts.written +=
        static_cast<uint64_t>(LogMessage(kLevel, text.data(), static_cast<uint32_t>(text.size())));
    if (sequence % 64 == 63)
      std::this_thread::yield();
  }
}

void log_reader(LogCounts& counts) {
  static char buffer[16384];
  uint32_t next = 0;
  while (!stopping.load() || next < GetLogCount(kLevel)) {
    const uint32_t count = GetLogCount(kLevel);
    if (next >= count) {
      std::this_thread::yield();
      continue;
    }
    uint32_t tick = 0;
    int32_t sec = 0, nsec = 0;
    const uint32_t length = GetLogMessage(kLevel, next, buffer, sizeof buffer - 1, &tick, &sec, &nsec);
    buffer[length < sizeof buffer ? length : sizeof buffer - 1] = '\0';
    if (length == 0)
      ++counts.not_found;
    else if (is_whole(buffer, length))
      ++counts.whole;
    else
      ++counts.torn;
    ++next;
  }
}

struct SampleCounts {
  std::atomic<uint64_t> taken{0}, torn{0}, missed_cycles{0}, force_not_held{0};
};
std::atomic<bool> value_out_forced{false};

// Checks one sample of every row against what any cycle can produce.
bool sample_is_sound(const uint8_t* bytes, uint32_t size, WORD* value_out) {
  if (size != debug_buffer_size)
    return false;
  uint32_t at = 0;
  for (uint32_t row = 0; row < dbgvardsc_count; ++row) {
    const uint32_t code = dbgvardsc[row].type;
    if (code == TC_BOOL && bytes[at] > 1)
      return false;
    if (code == TC_TIME) {
      TimeSpec t;
      memcpy(&t, bytes + at, sizeof t);
      if (t.tv_nsec <= -1000000000 || t.tv_nsec >= 1000000000)
        return false;
    }
    if (row == kValueOutRow)
      memcpy(value_out, bytes + at, sizeof *value_out);
    at += type_code_size(code);
  }
  return true;
}

void debug_reader(SampleCounts& counts) {
  uint32_t last_tick = 0;
  while (!stopping.load()) {
    uint32_t tick = 0, size = 0;
    void* buffer = nullptr;
    if (GetDebugData(&tick, &size, &buffer) != 0)
      return;
    const bool forced_before = value_out_forced.load();
    WORD value_out = 0;
    const bool sound = size == 0 || sample_is_sound(static_cast<const uint8_t*>(buffer), size, &value_out);
    FreeDebugData();
    if (size == 0)
      continue; // the wake-up at stop
    ++counts.taken;
    if (!sound || (last_tick != 0 && tick <= last_tick))
      ++counts.torn;
    if (last_tick != 0 && tick > last_tick + 1)
      counts.missed_cycles += tick - last_tick - 1;
    // The forcer forces only values above 0, and the program copies 0 into
    // VALUE_OUT: a 0 while forced is the program's store over a force.
    if (forced_before && value_out == 0)
      ++counts.force_not_held;
    last_tick = tick;
  }
}

struct ForceCounts {
  std::atomic<uint64_t> set{0}, lost{0};
};

void forcer(ForceCounts& counts) {
  std::vector<std::pair<uint32_t, const void*>> rows;
  for (uint32_t row = 0; row < dbgvardsc_count; ++row)
    rows.push_back({row, nullptr});
  for (WORD value = 1; !stopping.load(); value = static_cast<WORD>(value % 60000 + 1)) {
    rows[kValueOutRow].second = &value;
    reliability::select_rows(rows);
    value_out_forced.store(true);
    // A careless host's burst: the force cleared and set again many times
    // while the program runs, ending with it set.
    const auto burst_end = steady_clock::now() + microseconds(1000);
    while (steady_clock::now() < burst_end) {
      suspendDebug(0);
      ResetDebugVariablesIterator(&dbgvardsc[kValueOutRow]);
      RegisterDebugVariable(kValueOutRow, &value);
      resumeDebug();
    }
    ++counts.set;
    const uint32_t returned_at = __atomic_load_n(&__tick, __ATOMIC_RELAXED);
    const auto deadline = steady_clock::now() + milliseconds(200);
    while (__atomic_load_n(&__tick, __ATOMIC_RELAXED) - returned_at < 2 && steady_clock::now() < deadline)
      std::this_thread::yield();
    if (__atomic_load_n(&RES0__INSTANCE0.VALUE_OUT.value, __ATOMIC_RELAXED) != value)
      ++counts.lost;
    std::this_thread::sleep_for(microseconds(2000));
  }
}

void sync_source() {
  for (int event = 0; !stopping.load(); ++event) {
    align_tick(event % 10 == 0 ? 50 : -1);
    std::this_thread::sleep_for(milliseconds(20));
  }
}

void python_worker(std::atomic<uint64_t>& requests) {
  const char* answer = nullptr;
  for (;;) {
    void* instance = nullptr;
    if (!PythonIterator(answer, &instance))
      return; // the runtime stopped
    ++requests;
    answer = "0";
  }
}

} // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 10;
  reliability::enter_scratch_directory();
  common_ticktime__ = 1000000;
  if (startPLC(0, nullptr) != 0)
    return 2;
  LogCounts log;
  SampleCounts samples;
  ForceCounts forces;
  std::atomic<uint64_t> python_requests{0};
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < kWriters; ++w)
    threads.emplace_back(log_writer, w, std::ref(log));
  threads.emplace_back(log_reader, std::ref(log));
  threads.emplace_back(forcer, std::ref(forces));
  threads.emplace_back(sync_source);
  std::thread reader(debug_reader, std::ref(samples));
  std::thread python(python_worker, std::ref(python_requests));

  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stopping.store(true);
  for (std::thread& t : threads)
    t.join();
  const uint32_t cycles = __tick;
  stopPLC(); // wakes the debug reader and the Python worker
  reader.join();
  python.join();

  printf("%d s at a 1 ms cycle, %u cycles\n", seconds, cycles);
  printf("log:     %llu written, %llu read whole, %llu torn, %llu not found (overwritten before read)\n",
         (unsigned long long)log.written, (unsigned long long)log.whole, (unsigned long long)log.torn,
         (unsigned long long)log.not_found);
  printf("samples: %llu taken, %llu torn, %llu cycles missed by the reader, %llu with a force not held\n",
         (unsigned long long)samples.taken, (unsigned long long)samples.torn,
         (unsigned long long)samples.missed_cycles, (unsigned long long)samples.force_not_held);
  printf("forces:  %llu set, %llu lost\n", (unsigned long long)forces.set, (unsigned long long)forces.lost);
  printf("python:  %llu requests (Config0 has no Python block)\n", (unsigned long long)python_requests);
  const bool sound = log.torn == 0 && samples.torn == 0 && samples.force_not_held == 0 && forces.lost == 0;
  printf("%s\n", sound ? "sound: nothing torn, no force lost" : "FAULTS");
  return sound ? 0 : 1;
}
