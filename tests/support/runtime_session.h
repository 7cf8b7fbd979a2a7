// Pieces that tests of the running library share: a start/stop that
// remembers whether the runtime runs, and the host's way of changing the
// debug selection.
#pragma once

#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

#include "plc_runtime.h"

// Starts and stops the runtime for a test; stop_if_running() in TearDown ends
// a run the test left open.
class RuntimeSession {
public:
  void start() {
    ASSERT_EQ(startPLC(0, nullptr), 0);
    running_ = true;
  }
  void stop() {
    stopPLC();
    running_ = false;
  }
  void stop_if_running() {
    if (running_)
      stop();
  }

private:
  bool running_ = false;
};

// The debugger protocol for a new selection: suspend, reset, register each
// row (with its forced value, or null), resume.
inline void select_debug_rows(std::initializer_list<std::pair<uint32_t, const void*>> rows) {
  suspendDebug(0);
  ResetDebugVariables();
  for (const auto& [row, force] : rows)
    RegisterDebugVariable(row, force);
  resumeDebug();
}
