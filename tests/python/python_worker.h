// Test support for the Python bridge: cell helpers, and a scripted Python
// worker whose every step the test controls.
//
// The worker thread loops on PythonIterator. It posts each request it
// receives to the test and answers only when the test tells it to. The test
// keeps the worker's use of the Python lock out of the cycles it runs:
//  - the worker is started once a request has been posted, so that its first
//    call returns that request at once; the wake-up signal the posting cycle
//    left pending is then consumed by the test, so the worker's next wait
//    really blocks;
//  - after an answer the test waits until the block is PHASE_ANSWERED and
//    then takes and releases the lock itself: from then on the worker is
//    blocked waiting for the next request;
//  - after a cycle that posts, the test waits for the worker to have taken
//    the request (it releases the lock before its call returns).
#pragma once

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "iec_cells.h"
#include "plc_runtime.h"
#include "python_app.h"
#include "runtime_session.h"
#include "sim_control.h"

constexpr auto kWorkerLimit = std::chrono::seconds(20);

inline STRING make_string(const std::string& text) {
  STRING value{};
  value.length = static_cast<uint8_t>(text.size() < STRING_CAPACITY ? text.size() : STRING_CAPACITY);
  memcpy(value.chars, text.data(), value.length);
  return value;
}

inline std::string text_of(const ValueCell(STRING) & cell) {
  const STRING value = iec::load(cell.value);
  return std::string(value.chars, value.length < STRING_CAPACITY ? value.length : STRING_CAPACITY);
}

template <typename Cell, typename V> void put(Cell& cell, V value) {
  iec::store(cell.value, static_cast<decltype(cell.value)>(value));
}
inline void put_text(ValueCell(STRING) & cell, const std::string& text) {
  iec::store(cell.value, make_string(text));
}

// Forces a cell as the debugger does: the value, then FORCE_FLAG.
inline void force_text(ValueCell(STRING) & cell, const std::string& text) {
  put_text(cell, text);
  iec::or_flags(cell.flags, FORCE_FLAG);
}

template <typename Cell> auto get(const Cell& cell) { return iec::load(cell.value); }

class ScriptedWorker {
public:
  struct Request {
    std::string text;
    const char* address; // the text as the library handed it out
    void* instance;
  };

  ~ScriptedWorker() {
    if (!thread_.joinable())
      return;
    {
      // Unblock a worker waiting for an answer; after stopPLC its call ends.
      std::lock_guard<std::mutex> guard(mutex_);
      answers_.push_back(std::nullopt);
      cv_.notify_all();
    }
    thread_.join();
  }

  void start() {
    if (thread_.joinable())
      thread_.join();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      requests_.clear();
      answers_.clear();
      ended_ = false;
    }
    thread_ = std::thread([this] { run(); });
  }

  // The next request the worker received; nullopt if it ended instead.
  std::optional<Request> next_request() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kWorkerLimit, [&] { return !requests_.empty() || ended_; })) {
      ADD_FAILURE() << "the worker received no request";
      return std::nullopt;
    }
    if (requests_.empty())
      return std::nullopt;
    Request request = requests_.front();
    requests_.pop_front();
    return request;
  }

  bool has_unread_request() {
    std::lock_guard<std::mutex> guard(mutex_);
    return !requests_.empty();
  }

  // Lets the worker make its next call with this answer (nullopt: null).
  void answer(std::optional<std::string> text) {
    std::lock_guard<std::mutex> guard(mutex_);
    answers_.push_back(std::move(text));
    cv_.notify_all();
  }

  bool wait_until_ended() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWorkerLimit, [&] { return ended_; });
  }
  bool ended() {
    std::lock_guard<std::mutex> guard(mutex_);
    return ended_;
  }

private:
  void run() {
    std::unique_ptr<char[]> answer; // exactly sized, so an over-read shows under ASan
    for (;;) {
      void* instance = nullptr;
      const char* text = PythonIterator(answer.get(), &instance);
      std::unique_lock<std::mutex> lock(mutex_);
      if (!text) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      requests_.push_back(Request{text, text, instance});
      cv_.notify_all();
      cv_.wait(lock, [&] { return !answers_.empty(); });
      const std::optional<std::string> next = answers_.front();
      answers_.pop_front();
      answer.reset();
      if (next) {
        answer.reset(new char[next->size() + 1]);
        memcpy(answer.get(), next->c_str(), next->size() + 1);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Request> requests_;
  std::deque<std::optional<std::string>> answers_;
  bool ended_ = false;
  std::thread thread_;
};

// A running runtime on the simulated platform with a scripted worker serving
// one Python block (`block`, a PYTHON_EVAL record: the block itself or a
// gear's EVALUATOR).
class PythonBridgeTest : public testing::Test, public RuntimeSession {
protected:
  explicit PythonBridgeTest(PYTHON_EVAL& block) : block_(block) {}

  void SetUp() override {
    sim_reset();
    app_block = AppBlock{}; // flags too: a forced cell must not leak into the next test
    start();
  }
  void TearDown() override { stop_if_running(); }

  static void cycle() { ASSERT_TRUE(sim_run_cycle()); }

  // Starts the worker after a cycle has posted a request; returns that request.
  std::string start_worker() {
    worker_.start();
    const std::optional<ScriptedWorker::Request> request = worker_.next_request();
    EXPECT_EQ(WaitPythonCommands(), 0) << "the posting cycle left its wake-up pending";
    return request ? request->text : std::string("<none>");
  }

  // The request the worker took after the last posting cycle.
  std::string taken_request() {
    const std::optional<ScriptedWorker::Request> request = worker_.next_request();
    if (request) {
      EXPECT_EQ(request->instance, static_cast<void*>(&block_));
    }
    return request ? request->text : std::string("<none>");
  }

  // Hands in an answer and returns once the worker has stored it and
  // released the lock.
  void answer(std::optional<std::string> text) {
    worker_.answer(std::move(text));
    const auto deadline = std::chrono::steady_clock::now() + kWorkerLimit;
    while (get(block_.PHASE) != PHASE_ANSWERED) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker did not hand the answer in";
      std::this_thread::yield();
    }
    ASSERT_EQ(LockPython(), 0);
    UnLockPython();
  }

  PYTHON_EVAL& block_;
  ScriptedWorker worker_;
};
