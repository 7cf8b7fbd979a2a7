// Helpers of the platform tests for calls that block on another thread.
#pragma once

#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

// A wait that a close must end and does not within this is hanging.
constexpr auto kHangLimit = std::chrono::seconds(5);

// Waits for a call running on another thread; ends the test process when it
// hangs, since a stuck thread would otherwise hold the test until its time-out.
template <typename T> T result_of(std::future<T>& future, const char* what) {
  if (future.wait_for(kHangLimit) != std::future_status::ready) {
    fprintf(stderr, "%s still waits\n", what);
    fflush(stderr);
    std::_Exit(3);
  }
  return future.get();
}

// Gives a thread that is about to block time to do so. A waiter that comes
// late meets the same outcome (a closed handle fails at once), so this only
// keeps the test from going weaker, never from passing.
inline void let_waiters_block() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
