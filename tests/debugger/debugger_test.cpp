// Selection, forcing, sampling and the hand-over of samples, on a test
// application with every cell class, driven cycle by cycle on the simulated
// platform.
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cells_app.h"
#include "debugger/debugger_internal.h"
#include "iec_cells.h"
#include "plc_runtime.h"
#include "runtime_session.h"
#include "sim_control.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T> Bytes bytes_of(const T& value) {
  Bytes bytes(sizeof value);
  memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

STRING make_string(const char* text, uint8_t length) {
  STRING value{};
  value.length = length;
  strncpy(value.chars, text, sizeof value.chars);
  return value;
}

// ---- UnpackVar on each cell class -------------------------------------------

struct UnpackCase {
  uint32_t row;
  uint8_t cell_flags;
  bool expect_forced_field; // the result is the PtrCell's forced field
  uint8_t expect_flags;
};

class UnpackVarTest : public testing::TestWithParam<UnpackCase> {};

uint8_t* flags_of(uint32_t row) {
  CellParts parts;
  return cell_parts(&dbgvardsc[row], &parts) ? parts.flags : nullptr;
}

TEST_P(UnpackVarTest, GivesSampledValueRealValueAndFlags) {
  config_init__();
  const UnpackCase c = GetParam();
  CellParts parts;
  ASSERT_TRUE(cell_parts(&dbgvardsc[c.row], &parts));
  *parts.flags = c.cell_flags;
  void* real_value = nullptr;
  uint8_t flags = 0xFF;
  void* sampled = UnpackVar(&dbgvardsc[c.row], &real_value, &flags);
  EXPECT_EQ(flags, c.expect_flags);
  if (parts.ref) {
    EXPECT_EQ(real_value, parts.ref);
    EXPECT_EQ(sampled, c.expect_forced_field ? parts.forced : parts.ref);
  } else {
    EXPECT_EQ(real_value, parts.forced) << "a ValueCell's real value is its value";
    EXPECT_EQ(sampled, parts.forced);
  }
  EXPECT_EQ(*parts.flags, c.cell_flags) << "OUTPUT_FLAG is reported, never stored";
  *parts.flags = 0;
}

INSTANTIATE_TEST_SUITE_P(
    CellClasses, UnpackVarTest,
    testing::Values(UnpackCase{kPlainBool, 0, false, 0},
                    UnpackCase{kPlainBool, DEBUG_FLAG | FORCE_FLAG, false, DEBUG_FLAG | FORCE_FLAG},
                    UnpackCase{kPlainString, RETAIN_FLAG, false, RETAIN_FLAG},
                    UnpackCase{kRefTime, 0, false, 0}, UnpackCase{kRefTime, FORCE_FLAG, true, FORCE_FLAG},
                    UnpackCase{kRefString, DEBUG_FLAG | FORCE_FLAG, true, DEBUG_FLAG | FORCE_FLAG},
                    UnpackCase{kOutBool, DEBUG_FLAG, false, 0x09},
                    UnpackCase{kOutBool, DEBUG_FLAG | FORCE_FLAG, true, 0x0B},
                    UnpackCase{kOutWord, 0, false, OUTPUT_FLAG},
                    UnpackCase{kOutString, FORCE_FLAG | RETAIN_FLAG, true,
                               OUTPUT_FLAG | FORCE_FLAG | RETAIN_FLAG}));

TEST(UnpackVar, RowsWithoutCellGiveNothing) {
  void* real_value = nullptr;
  uint8_t flags = 0xFF;
  EXPECT_EQ(UnpackVar(&dbgvardsc[kNoneRow], &real_value, &flags), nullptr);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(real_value, nullptr);
  // Above TC_NONE: *real_value is left as preset and given back.
  int sentinel = 0;
  for (uint32_t code : {61u, 200u, 0xFFFFFFFFu}) {
    const VarDescriptor row{&sentinel, code};
    void* preset = &sentinel;
    flags = 0xFF;
    EXPECT_EQ(UnpackVar(&row, &preset, &flags), &sentinel) << "code " << code;
    EXPECT_EQ(preset, &sentinel);
    EXPECT_EQ(flags, 0);
  }
}

std::vector<const VarDescriptor*> visited;
void record_row(const VarDescriptor* row) { visited.push_back(row); }

TEST(VariableWalk, SkipsOnlyNoneRows) {
  visited.clear();
  __for_each_variable_do(record_row);
  std::vector<const VarDescriptor*> expected;
  for (uint32_t row = 0; row < kCellsRowCount; ++row)
    if (row != kNoneRow)
      expected.push_back(&dbgvardsc[row]);
  EXPECT_EQ(visited, expected) << "a code above TC_NONE is passed on";
}

// ---- Registering ---------------------------------------------------------------

TEST(RegisterDebugVariable, IgnoresRowsOutsideTheTableAndRowsWithoutCell) {
  config_init__();
  ResetDebugVariables();
  const WORD value = 9;
  for (uint32_t index : {uint32_t{kCellsRowCount}, uint32_t{kCellsRowCount + 1}, 0xFFFFFFFFu,
                         uint32_t{kNoneRow}, uint32_t{kBeyondNone}})
    RegisterDebugVariable(index, &value);
  for (uint32_t row = 0; row < kCellsRowCount; ++row)
    if (uint8_t* flags = flags_of(row)) {
      EXPECT_EQ(*flags, 0) << "row " << row;
    }
  RegisterDebugVariable(kCellsRowCount - 1, nullptr);
  EXPECT_EQ(cells.last_bool.flags, DEBUG_FLAG) << "the last row is in range";
}

TEST(RegisterDebugVariable, ForcesAgainAndKeepsForcingWithoutValue) {
  config_init__();
  cells.plain_word.flags = RETAIN_FLAG;
  const WORD first = 11, second = 22;
  RegisterDebugVariable(kPlainWord, &first);
  RegisterDebugVariable(kPlainWord, &first);
  EXPECT_EQ(cells.plain_word.flags, RETAIN_FLAG | DEBUG_FLAG | FORCE_FLAG);
  RegisterDebugVariable(kPlainWord, &second);
  EXPECT_EQ(cells.plain_word.value, second);
  RegisterDebugVariable(kPlainWord, nullptr);
  EXPECT_EQ(cells.plain_word.flags, RETAIN_FLAG | DEBUG_FLAG | FORCE_FLAG);
  EXPECT_EQ(cells.plain_word.value, second);
  ResetDebugVariables();
  EXPECT_EQ(cells.plain_word.flags, RETAIN_FLAG) << "the reset leaves RETAIN_FLAG";
  EXPECT_EQ(cells.plain_word.value, second) << "the reset restores no value";
}

// ---- The cycle -------------------------------------------------------------------

struct Sample {
  int result = -1;
  uint32_t tick = 0;
  uint32_t size = 0;
  Bytes bytes;
};

// GetDebugData on the calling thread; the bytes are copied before the caller
// decides whether to free.
Sample get_sample() {
  Sample sample;
  void* buffer = nullptr;
  sample.result = GetDebugData(&sample.tick, &sample.size, &buffer);
  if (sample.result == 0) {
    EXPECT_EQ(buffer, debug_buffer);
    const auto* from = static_cast<const uint8_t*>(buffer);
    sample.bytes.assign(from, from + sample.size);
  }
  return sample;
}

class DebuggerCycle : public testing::Test {
protected:
  void SetUp() override {
    sim_reset();
    sim_clock_set(1000, 0);
    ASSERT_EQ(startPLC(0, nullptr), 0);
  }
  void TearDown() override { stopPLC(); }

  // The host's way of changing the selection.
  static void select(std::initializer_list<std::pair<uint32_t, const void*>> rows) {
    select_debug_rows(rows);
  }

  static Sample cycle_and_take() {
    EXPECT_TRUE(sim_run_cycle());
    Sample sample = get_sample();
    EXPECT_EQ(FreeDebugData(), 1);
    return sample;
  }
};

TEST_F(DebuggerCycle, ReaderThreadReceivesEverySampleInTableOrder) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Sample> samples;
  std::thread reader([&] {
    for (;;) {
      Sample sample = get_sample();
      if (sample.result != 0)
        return;
      FreeDebugData();
      std::lock_guard<std::mutex> guard(mutex);
      samples.push_back(sample);
      changed.notify_all();
    }
  });
  select({{kOutWord, nullptr}, {kPlainBool, nullptr}, {kPlainWord, nullptr}});
  for (size_t count = 1; count <= 4; ++count) {
    ASSERT_TRUE(sim_run_cycle());
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return samples.size() >= count; }));
    const Sample& sample = samples.back();
    EXPECT_EQ(sample.tick, __tick);
    EXPECT_EQ(sample.bytes, bytes_of(program_bool(sample.tick)) + bytes_of(program_word(sample.tick)) +
                                bytes_of(program_output_word(sample.tick)));
  }
  stopPLC();
  reader.join();
  uint32_t tick = 0, size = 0;
  void* buffer = nullptr;
  EXPECT_EQ(GetDebugData(&tick, &size, &buffer), 1) << "after the stop the wait fails";
}

TEST_F(DebuggerCycle, EmptySelectionGivesEmptySamplesEveryCycle) {
  select({});
  for (int i = 0; i < 3; ++i) {
    const Sample sample = cycle_and_take();
    EXPECT_EQ(sample.result, 0);
    EXPECT_EQ(sample.size, 0u);
    EXPECT_EQ(sample.tick, __tick);
  }
  EXPECT_EQ(FreeDebugData(), 0) << "nothing held";
}

TEST_F(DebuggerCycle, StringContributesItsLengthAndCharacters) {
  cells.plain_string.value = make_string("abcdef", 3);
  select({{kPlainString, nullptr}, {kLastBool, nullptr}});
  const Sample sample = cycle_and_take();
  EXPECT_EQ(sample.bytes, (Bytes{3, 'a', 'b', 'c', 1}));
}

// A forced STRING whose length exceeds the capacity is sampled as a STRING of
// the full capacity: never more than the row's 127 bytes, so a sample with
// every row selected fills the buffer exactly.
TEST_F(DebuggerCycle, OverlongForcedStringIsClampedToCapacity) {
  const STRING overlong = make_string("", 200);
  STRING full = make_string("", 255);
  memset(full.chars, 'x', sizeof full.chars);
  const WORD word = 7;
  const TIME time = {1, 2};
  const BOOL truth = 1;
  select({{kPlainBool, &truth},
          {kPlainString, &full},
          {kRefTime, &time},
          {kOutBool, &truth},
          {kPlainWord, &word},
          {kRefString, &overlong},
          {kOutWord, &word},
          {kOutString, &full},
          {kLastBool, nullptr}});
  const Sample sample = cycle_and_take();
  ASSERT_EQ(sample.size, debug_buffer_size);
  Bytes full_sample(127, 'x');
  full_sample[0] = 126;
  Bytes overlong_sample(127, 0);
  overlong_sample[0] = 126;
  EXPECT_EQ(sample.bytes, bytes_of(truth) + full_sample + bytes_of(time) + bytes_of(truth) + bytes_of(word) +
                              overlong_sample + bytes_of(word) + full_sample + bytes_of(BOOL{1}));
}

TEST_F(DebuggerCycle, ForcingActsOnEachCellClass) {
  const WORD plain = 777, output = 555;
  const TIME reference = {42, 7};
  const BOOL truth = 1;
  const TIME before = cells.time_target;
  select({{kPlainWord, &plain}, {kRefTime, &reference}, {kOutWord, &output}, {kOutBool, &truth}});
  // At once: over the value; into the forced field only; into the forced field
  // and through the reference.
  EXPECT_EQ(cells.plain_word.value, plain);
  EXPECT_EQ(cells.ref_time.forced.tv_sec, 42);
  EXPECT_EQ(cells.time_target.tv_sec, before.tv_sec);
  EXPECT_EQ(cells.out_word.forced, output);
  EXPECT_EQ(cells.word_target, output);

  const Sample sample = cycle_and_take();
  EXPECT_EQ(sample.bytes, bytes_of(reference) + bytes_of(truth) + bytes_of(plain) + bytes_of(output));
  // After the program ran: the forced reference input left its variable to the
  // program; the forced outputs were written back.
  EXPECT_EQ(cells.time_target.tv_sec, static_cast<int32_t>(__tick));
  EXPECT_EQ(cells.word_target, output);
  EXPECT_EQ(cells.bool_target, truth);
  EXPECT_EQ(cells.plain_word.value, plain) << "the force guard kept the program off";
}

TEST_F(DebuggerCycle, ForcedOutputsAreWrittenBackSampledOrNot) {
  const WORD output = 555;
  select({{kOutWord, &output}});
  // Debugging off: no samples, write-back goes on.
  suspendDebug(1);
  ASSERT_TRUE(sim_run_cycles(2));
  EXPECT_EQ(cells.word_target, output);
  // A held sample: no further samples, write-back goes on.
  resumeDebug();
  ASSERT_TRUE(sim_run_cycle());
  const Sample held = get_sample();
  ASSERT_EQ(held.result, 0);
  ASSERT_TRUE(sim_run_cycles(2));
  EXPECT_EQ(cells.word_target, output);
  EXPECT_EQ(FreeDebugData(), 1);
  // Unforced: the variable keeps the forced value until the program writes it.
  select({});
  EXPECT_EQ(cells.word_target, output);
  ASSERT_TRUE(sim_run_cycle());
  EXPECT_EQ(cells.word_target, program_output_word(__tick));
}

TEST_F(DebuggerCycle, HeldSampleBlocksFurtherSamples) {
  select({{kPlainWord, nullptr}});
  ASSERT_TRUE(sim_run_cycle());
  const Sample held = get_sample();
  ASSERT_EQ(held.result, 0);
  ASSERT_EQ(held.bytes, bytes_of(program_word(held.tick)));
  ASSERT_TRUE(sim_run_cycles(3));
  EXPECT_EQ(Bytes(debug_buffer, debug_buffer + held.size), held.bytes) << "the held buffer is untouched";
  EXPECT_EQ(cells.plain_word.value, program_word(held.tick + 3));
  EXPECT_EQ(FreeDebugData(), 1);
  EXPECT_EQ(FreeDebugData(), 0);
  const Sample next = cycle_and_take();
  EXPECT_EQ(next.tick, held.tick + 4);
  EXPECT_EQ(next.bytes, bytes_of(program_word(held.tick + 4)));
}

TEST_F(DebuggerCycle, ReaderBlockedAtStopGetsAnEmptySample) {
  select({{kPlainWord, nullptr}});
  suspendDebug(1); // no sample, not even in the final cycle
  ASSERT_TRUE(sim_run_cycle());
  Sample woken;
  std::thread reader([&] { woken = get_sample(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sim_sem_waiters(debug_wait_sem) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(sim_sem_waiters(debug_wait_sem), 1u);
  stopPLC();
  reader.join();
  EXPECT_EQ(woken.result, 0);
  EXPECT_EQ(woken.size, 0u);
  EXPECT_EQ(get_sample().result, 1);
}

// The selection lives in the cells' flags, which a stop and the next start's
// init leave as they are: after a restart the same rows are sampled and the
// forces still hold, without a new selection.
TEST_F(DebuggerCycle, SelectionAndForcesOutliveARestart) {
  const WORD plain = 321, output = 654;
  select({{kPlainWord, &plain}, {kOutWord, &output}, {kPlainBool, nullptr}});
  const Sample before = cycle_and_take();
  stopPLC();
  ASSERT_EQ(startPLC(0, nullptr), 0);
  ASSERT_TRUE(sim_run_cycle());
  const Sample after = get_sample();
  EXPECT_EQ(FreeDebugData(), 1);
  EXPECT_EQ(after.bytes, bytes_of(program_bool(after.tick)) + bytes_of(plain) + bytes_of(output));
  EXPECT_EQ(before.bytes.size(), after.bytes.size());
  EXPECT_EQ(cells.word_target, output) << "the forced output is still written back";
}

// stopPLC twice, and the clean-up it runs, are harmless (ASan checks the
// identity block is not freed twice).
TEST_F(DebuggerCycle, StopTwice) {
  stopPLC();
  stopPLC();
}

// ---- A force set while the program runs ------------------------------------------
// The program's force guard checks FORCE_FLAG and then stores. The hook of
// this test program runs between the two, on the PLC thread, where a host
// thread's call can fall.

struct GuardGapAction {
  const void* at_cell = nullptr; // the store whose gap runs the action
  void (*action)() = nullptr;
};
GuardGapAction gap_action;

void run_gap_action(const void* cell) {
  if (cell != gap_action.at_cell || !gap_action.action)
    return;
  auto action = gap_action.action;
  gap_action.action = nullptr; // once
  action();
}

constexpr WORD kForcedWord = 4242;
void force_plain_word() { RegisterDebugVariable(kPlainWord, &kForcedWord); }
void reset_selection() { ResetDebugVariables(); }

class ForceRace : public DebuggerCycle {
protected:
  void SetUp() override {
    DebuggerCycle::SetUp();
    iec_force_guard_hook = run_gap_action;
  }
  void TearDown() override {
    iec_force_guard_hook = nullptr;
    gap_action = {};
    DebuggerCycle::TearDown();
  }
};

// The force lands after the program checked the flag and before it stores:
// the store overwrites the forced value, and the end of the same cycle puts
// it back, before the sample is taken. Later cycles keep it.
TEST_F(ForceRace, ForceBetweenTheGuardsCheckAndItsStoreIsNotLost) {
  select({{kPlainWord, nullptr}});
  const Sample before = cycle_and_take();
  EXPECT_EQ(before.bytes, bytes_of(program_word(before.tick)));
  gap_action = {&cells.plain_word, force_plain_word};
  const Sample raced = cycle_and_take();
  ASSERT_EQ(gap_action.action, nullptr) << "the force ran in the gap";
  EXPECT_EQ(raced.bytes, bytes_of(kForcedWord)) << "the sample of that cycle shows the force";
  EXPECT_EQ(iec::load(cells.plain_word.value), kForcedWord);
  EXPECT_EQ(cells.plain_word.flags, DEBUG_FLAG | FORCE_FLAG);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(cycle_and_take().bytes, bytes_of(kForcedWord));
}

// The selection is reset in the middle of a cycle (the gap before the store
// of PLAIN_BOOL, which comes before PLAIN_WORD's): the forced word is no
// longer forced at its store, takes the program's value and keeps no flag.
TEST_F(ForceRace, ResetWhileTheProgramRunsLeavesNoCellFlagged) {
  select({{kPlainWord, &kForcedWord}, {kPlainBool, nullptr}});
  const Sample forced = cycle_and_take();
  EXPECT_EQ(forced.bytes, bytes_of(program_bool(forced.tick)) + bytes_of(kForcedWord));
  gap_action = {&cells.plain_bool, reset_selection};
  ASSERT_TRUE(sim_run_cycle());
  ASSERT_EQ(gap_action.action, nullptr);
  EXPECT_EQ(cells.plain_word.flags, 0);
  EXPECT_EQ(cells.plain_bool.flags, 0);
  EXPECT_EQ(iec::load(cells.plain_word.value), program_word(__tick));
  ASSERT_TRUE(sim_run_cycle());
  EXPECT_EQ(iec::load(cells.plain_word.value), program_word(__tick));
}

// A host thread forces new values one after another while the test runs
// cycles as fast as they go: after each force, once the cycle in which it
// returned has ended, the cell holds exactly that value. (The gap is hit by
// chance here; the tests above hit it every time.)
TEST_F(ForceRace, EveryForceOfAForcingThreadHolds) {
  iec_force_guard_hook = nullptr;
  std::atomic<bool> done{false};
  uint32_t lost = 0;
  std::thread forcer([&] {
    for (WORD value = 1; value <= 1500; ++value) {
      select({{kPlainWord, &value}});
      const uint64_t cycle_begun = sim_timer_wait_returns();
      while (sim_timer_wait_returns() < cycle_begun + 1)
        std::this_thread::yield();
      if (iec::load(cells.plain_word.value) != value)
        ++lost;
    }
    done.store(true);
  });
  while (!done.load())
    ASSERT_TRUE(sim_run_cycle());
  forcer.join();
  EXPECT_EQ(lost, 0u);
}

} // namespace
