#include "python_worker.h"

#include <pybind11/embed.h>

#include "host_platform.h"
#include "iec_values.h"

namespace py = pybind11;

namespace host {

namespace {

std::string one_line_error(py::error_already_set& error) {
  try {
    py::object lines =
        py::module_::import("traceback").attr("format_exception_only")(error.type(), error.value());
    std::string last;
    for (py::handle line : lines) {
      std::string text = py::str(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
      if (!text.empty())
        last = text;
    }
    // format_exception_only puts the exception's own line last.
    const size_t start = last.find_first_not_of(' ');
    return start == std::string::npos ? "error" : last.substr(start);
  } catch (...) {
    return "error";
  }
}

} // namespace

static std::string evaluate_python(py::dict& globals, const std::string& text) {
  try {
    py::object code;
    bool expression = true;
    try {
      code = py::module_::import("builtins").attr("compile")(text, "<plc>", "eval");
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_SyntaxError))
        throw;
      expression = false;
      code = py::module_::import("builtins").attr("compile")(text, "<plc>", "exec");
    }
    py::object result =
        py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()));
    if (!result)
      throw py::error_already_set();
    return expression ? std::string(py::str(result)) : std::string();
  } catch (py::error_already_set& error) {
    return one_line_error(error);
  } catch (std::exception& error) {
    return error.what();
  }
}

bool PythonWorker::available() { return true; }

PythonWorker::PythonWorker(const Exports& exports, Output& output) : exports_(exports), output_(output) {}

PythonWorker::~PythonWorker() { join(); }

void PythonWorker::start() {
  thread_ = std::thread([this] {
    run();
    std::lock_guard<std::mutex> guard(state_mutex_);
    finished_ = true;
    finished_changed_.notify_all();
  });
  // Named before start() returns, so that the name is there to be seen.
  platform::name_thread(thread_, "host-python");
}

void PythonWorker::interrupt() {
  std::lock_guard<std::mutex> guard(interpreter_mutex_);
  if (interpreter_alive_ && evaluating_) {
    const PyGILState_STATE state = PyGILState_Ensure();
    if (evaluating_)
      PyThreadState_SetAsyncExc(python_thread_id_, PyExc_KeyboardInterrupt);
    PyGILState_Release(state);
  }
}

bool PythonWorker::join_for(std::chrono::milliseconds deadline, std::string& running) {
  if (!thread_.joinable())
    return true;
  // On a thread of its own: a text blocked in a C call that keeps the
  // interpreter's lock would block the interrupt too.
  if (!interrupter_.joinable())
    interrupter_ = std::thread([this] {
      interrupt();
      std::lock_guard<std::mutex> guard(state_mutex_);
      interrupted_ = true;
      finished_changed_.notify_all();
    });
  std::unique_lock<std::mutex> lock(state_mutex_);
  if (!finished_changed_.wait_for(lock, deadline, [this] { return finished_; })) {
    running = current_text_;
    const bool interrupted = interrupted_;
    lock.unlock();
    // An interrupter that has done its part is joined; one still waiting
    // for the interpreter's lock is left with the worker.
    if (interrupted)
      interrupter_.join();
    return false;
  }
  lock.unlock();
  interrupter_.join();
  thread_.join();
  return true;
}

void PythonWorker::join() {
  std::string running;
  while (!join_for(std::chrono::hours(1), running)) {
  }
}

void PythonWorker::run() {
  // The interpreter starts with the first text the program sends: a program
  // without Python blocks never pays for it (some 5 MB resident).
  void* instance = nullptr;
  const char* first = exports_.PythonIterator(nullptr, &instance);
  if (!first)
    return;                // stopped before any text came
  std::string text(first); // the library may reuse it after our next call
  // The interpreter lives on this thread; no signal handlers, so SIGINT and
  // SIGTERM stay the host's.
  py::scoped_interpreter interpreter(false);
  {
    // The namespace that every text of the run shares, like an interactive
    // session: "x = 5" and then "x * 2" answers 10.
    py::dict globals;
    globals["__builtins__"] = py::module_::import("builtins");
    globals["__name__"] = "__plc__";
    python_thread_id_ = PyThread_get_thread_ident();
    {
      std::lock_guard<std::mutex> guard(interpreter_mutex_);
      interpreter_alive_ = true;
    }
    py::gil_scoped_release released;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(state_mutex_);
        current_text_ = text;
      }
      std::string answer;
      {
        py::gil_scoped_acquire held;
        evaluating_ = true;
        answer = evaluate_python(globals, text);
        evaluating_ = false;
      }
      ++evaluations_;
      output_.emit(make_event("python", Json{{"text", utf8_text(text)}, {"answer", utf8_text(answer)}},
                              "python " + json_string(text) + " -> " + json_string(answer)));
      const char* request = exports_.PythonIterator(answer.c_str(), &instance);
      if (!request)
        break;
      text = request;
    }
    // Taken without the interpreter's lock, so that join() can still get
    // that lock for an interrupt it has begun.
    std::lock_guard<std::mutex> guard(interpreter_mutex_);
    interpreter_alive_ = false;
  }
}

} // namespace host
