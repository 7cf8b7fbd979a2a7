// Runs one Structured Text program of programs/ on the simulated platform
// and checks what its comments expect. The program is compiled by
// brevanti-stc at build time and linked into this test; its source is built
// in as ST_PROGRAM_SOURCE (program_source.h), and every line of the form
//
//   // after N: ROW = LITERAL      the row's value after cycle N
//   // force before N: ROW = LITERAL   force the row, as a host does (RegisterDebugVariable)
//   // release before N: ROW       release it (the others stay forced)
//   // restart after N             stopPLC and startPLC (retained values stay)
//   // log after N: TEXT           a level-0 log record with exactly TEXT exists
//   // no log                      no level-0 record at all, at the end
//   // cycle ms: P                 the clock advances P ms per cycle (default 20)
//
// is one step. Cycles are numbered from 1 across restarts; the run lasts
// until the last cycle a step names. A row is named as the variable list
// names it (COUNT, TIMER.Q, A[2], S.X); literals are parsed by the IEC
// literal parser for the row's type.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application.h"
#include "iec_cells.h"
#include "iec_literals.h"
#include "plc_runtime.h"
#include "program_source.h"
#include "sim_control.h"
#include "type_codes.h"

namespace {

struct Step {
  enum Kind { Expect, Force, Release, Restart, Log } kind;
  int cycle = 0;
  bool before = false; // applied before the cycle runs (force, release)
  std::string row;
  std::string text; // the literal, or the log text
  int line = 0;
};

struct Script {
  std::vector<Step> steps;
  bool no_log = false;
  int64_t cycle_ms = 20;
  int cycles = 0;
};

std::string trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  const size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "ROW = LITERAL" into its two parts.
void split_assignment(const std::string& text, Step& step) {
  const size_t equals = text.find('=');
  step.row = trim(text.substr(0, equals));
  step.text = equals == std::string::npos ? "" : trim(text.substr(equals + 1));
}

Script read_script(const char* source) {
  Script script;
  std::istringstream in(source);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = trim(line);
    if (!starts_with(line, "//"))
      continue;
    line = trim(line.substr(2));
    Step step;
    step.line = number;
    const size_t colon = line.find(':');
    const std::string head = trim(line.substr(0, colon));
    const std::string rest = colon == std::string::npos ? "" : trim(line.substr(colon + 1));
    int cycle = 0;
    if (line == "no log") {
      script.no_log = true;
      continue;
    }
    if (head == "cycle ms") {
      script.cycle_ms = std::stoll(rest);
      continue;
    }
    if (sscanf(head.c_str(), "after %d", &cycle) == 1) {
      step.kind = Step::Expect;
      split_assignment(rest, step);
    } else if (sscanf(head.c_str(), "force before %d", &cycle) == 1) {
      step.kind = Step::Force;
      step.before = true;
      split_assignment(rest, step);
    } else if (sscanf(head.c_str(), "release before %d", &cycle) == 1) {
      step.kind = Step::Release;
      step.before = true;
      step.row = rest;
    } else if (sscanf(line.c_str(), "restart after %d", &cycle) == 1) {
      step.kind = Step::Restart;
    } else if (sscanf(head.c_str(), "log after %d", &cycle) == 1) {
      step.kind = Step::Log;
      step.text = rest;
    } else {
      continue; // an ordinary comment
    }
    step.cycle = cycle;
    script.cycles = std::max(script.cycles, cycle);
    script.steps.push_back(step);
  }
  return script;
}

int row_of(const std::string& name) {
  for (uint32_t row = 0; row < dbgvardsc_count; ++row)
    if (name == dbgvardsc_names[row])
      return static_cast<int>(row);
  return -1;
}

// The value bytes of a row's real value.
struct RowCell {
  uint8_t* value = nullptr;
  uint32_t code = TC_NONE;
};

RowCell cell_of(int row) {
  RowCell cell;
  const VarDescriptor& descriptor = dbgvardsc[row];
  void* real = nullptr;
  uint8_t flags = 0;
  UnpackVar(&descriptor, &real, &flags);
  cell.value = static_cast<uint8_t*>(real);
  cell.code = descriptor.type;
  return cell;
}

std::string formatted(const RowCell& cell) {
  std::vector<uint8_t> bytes(type_code_size(cell.code));
  iec::copy_relaxed(bytes.data(), cell.value, bytes.size());
  return iec::format_literal(cell.code % 20, bytes.data(), bytes.size());
}

class StProgram : public testing::Test {
protected:
  void SetUp() override {
    sim_reset();
    std::remove("retain_buffer_file");
    std::remove("retain_buffer_file.bak");
  }
  void TearDown() override {
    if (running_)
      stopPLC();
  }

  void start() {
    ASSERT_EQ(startPLC(0, nullptr), 0);
    running_ = true;
  }

  void apply(const Step& step) {
    SCOPED_TRACE("program line " + std::to_string(step.line));
    if (step.kind == Step::Restart) {
      stopPLC();
      running_ = false;
      start();
      return;
    }
    if (step.kind == Step::Log) {
      bool found = false;
      char text[256];
      for (uint32_t i = 0; i < GetLogCount(0) && !found; ++i) {
        uint32_t tick = 0;
        int32_t sec = 0, nsec = 0;
        const uint32_t length = GetLogMessage(0, i, text, sizeof text - 1, &tick, &sec, &nsec);
        text[std::min<uint32_t>(length, sizeof text - 1)] = '\0';
        found = step.text == text;
      }
      EXPECT_TRUE(found) << "no level-0 record \"" << step.text << "\" after cycle " << step.cycle;
      return;
    }
    const int row = row_of(step.row);
    ASSERT_GE(row, 0) << "no row " << step.row << " in the variable table";
    const RowCell cell = cell_of(row);
    if (step.kind == Step::Release) {
      forced_.erase(row);
      select_forces();
      return;
    }
    std::vector<uint8_t> expected;
    std::string error;
    ASSERT_TRUE(iec::parse_literal(step.text, cell.code % 20, expected, error)) << step.text << ": " << error;
    if (step.kind == Step::Force) {
      forced_[row] = expected;
      select_forces();
      return;
    }
    size_t size = expected.size();
    if (is_string_code(cell.code))
      size = 1 + std::min<size_t>(expected[0], STRING_CAPACITY);
    std::vector<uint8_t> actual(expected.size());
    iec::copy_relaxed(actual.data(), cell.value, actual.size());
    EXPECT_EQ(memcmp(actual.data(), expected.data(), size), 0)
        << step.row << " after cycle " << step.cycle << ": " << formatted(cell) << ", expected " << step.text;
  }

  // The host's protocol for a new selection: every forced row registered again.
  void select_forces() {
    suspendDebug(0);
    ResetDebugVariables();
    for (const auto& [row, value] : forced_)
      RegisterDebugVariable(static_cast<uint32_t>(row), value.data());
    resumeDebug();
  }

  bool running_ = false;
  std::map<int, std::vector<uint8_t>> forced_;
};

TEST_F(StProgram, BehavesAsItsCommentsSay) {
  const Script script = read_script(ST_PROGRAM_SOURCE);
  ASSERT_FALSE(script.steps.empty()) << "the program states no expectation";
  int64_t now_ms = 1000000;
  sim_clock_set(static_cast<int32_t>(now_ms / 1000), 0);
  start();
  for (int cycle = 1; cycle <= script.cycles; ++cycle) {
    for (const Step& step : script.steps)
      if (step.cycle == cycle && step.before)
        apply(step);
    sim_clock_set(static_cast<int32_t>(now_ms / 1000), static_cast<int32_t>(now_ms % 1000));
    ASSERT_TRUE(sim_run_cycle());
    now_ms += script.cycle_ms;
    for (const Step& step : script.steps)
      if (step.cycle == cycle && !step.before && step.kind != Step::Restart)
        apply(step);
    for (const Step& step : script.steps)
      if (step.cycle == cycle && step.kind == Step::Restart)
        apply(step);
  }
  if (script.no_log) {
    EXPECT_EQ(GetLogCount(0), 0u) << "level-0 records were logged";
  }
}

} // namespace
