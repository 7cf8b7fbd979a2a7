// The host's Python worker: a thread with an embedded CPython interpreter
// that serves the library's Python blocks. It loops on PythonIterator: each
// text it gets is evaluated as an expression, or executed as statements when
// it is not one, in one namespace kept for the whole run; the answer is
// str(result) of an expression, "" for statements, or the exception's
// one-line text ("ZeroDivisionError: division by zero"). The interpreter's
// lock is held only while a text is evaluated, never while the worker waits
// in the library.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "exports.h"
#include "output.h"

namespace host {

class PythonWorker {
public:
  PythonWorker(const Exports& exports, Output& output);
  ~PythonWorker();

  void start();
  // After stopPLC: the library has woken the worker with its shutdown mark.
  // An evaluation still running is interrupted with KeyboardInterrupt.
  void join();

  uint64_t evaluations() const { return evaluations_.load(); }

private:
  void run();

  const Exports& exports_;
  Output& output_;
  std::atomic<uint64_t> evaluations_{0};
  // Guards the interpreter's life against an interrupt from join().
  std::mutex interpreter_mutex_;
  bool interpreter_alive_ = false;
  unsigned long python_thread_id_ = 0;
  std::atomic<bool> evaluating_{false}; // changed only with the interpreter's lock held
  std::thread thread_;
};

} // namespace host
