// The host's Python worker: a thread with an embedded CPython interpreter
// that serves the library's Python blocks. The interpreter lives in a module
// of its own (brevanti-host-python.so beside the host, or installed with
// it; python/python_module.h), loaded and started with the first text, so a
// program without Python blocks never maps libpython. Without the module the
// worker says so once, at the first text, and leaves the blocks unanswered
// as a build without Python does. It loops on PythonIterator: each
// text it gets is evaluated as an expression, or executed as statements when
// it is not one, in one namespace kept for the whole run; the answer is
// str(result) of an expression, "" for statements, or the exception's
// one-line text ("ZeroDivisionError: division by zero"). The interpreter's
// lock is held only while a text is evaluated, never while the worker waits
// in the library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "exports.h"
#include "output.h"
#include "python/python_module.h"

namespace host {

class PythonWorker {
public:
  // False in a build without an embedded interpreter (python_worker_none.cpp).
  static bool available();

  // `module_path`: the interpreter's module, loaded at the first text.
  PythonWorker(const Exports& exports, Output& output, std::string module_path);
  ~PythonWorker();

  void start();
  // After stopPLC: the library has woken the worker with its shutdown mark.
  // An evaluation still running gets a KeyboardInterrupt, which the
  // interpreter raises between two bytecodes: an endless loop ends, but a
  // text blocked in a C call (time.sleep(100), a blocking read) does not see
  // it until the call returns. Waits at most `deadline` for the worker to
  // end; false, with the text in `running`, when it did not. The worker is
  // then left running and the process must end without destroying it.
  bool join_for(std::chrono::milliseconds deadline, std::string& running);
  // join_for without a deadline.
  void join();

  uint64_t evaluations() const { return evaluations_.load(); }

private:
  void run();
  bool load_module();
  void interrupt();

  struct Module {
    BrevantiPythonCreate create = nullptr;
    BrevantiPythonEvaluate evaluate = nullptr;
    BrevantiPythonInterrupt interrupt = nullptr;
    BrevantiPythonDestroy destroy = nullptr;
  };

  const Exports& exports_;
  Output& output_;
  const std::string module_path_;
  Module module_;
  std::atomic<uint64_t> evaluations_{0};
  // Guards the interpreter's life against an interrupt from join().
  std::mutex interpreter_mutex_;
  BrevantiPython* interpreter_ = nullptr;
  // The text being evaluated, and whether run() has returned.
  std::mutex state_mutex_;
  std::condition_variable finished_changed_;
  std::string current_text_;
  bool finished_ = false;
  bool interrupted_ = false; // the interrupter has returned
  std::thread thread_;
  std::thread interrupter_;
};

} // namespace host
