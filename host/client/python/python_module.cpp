// brevanti-host-python: the embedded interpreter behind python_module.h.
#include "python_module.h"

#include <atomic>
#include <memory>
#include <pybind11/embed.h>
#include <string>

namespace py = pybind11;

// Members are destroyed in reverse order, so `globals` lets go of its dict before `interpreter`,
// declared first, shuts Python down. A Python object declared above `interpreter` would outlive
// it.
struct BrevantiPython {
  py::scoped_interpreter interpreter{false};
  // The namespace that every text of the run shares, like an interactive
  // session: "x = 5" and then "x * 2" answers 10.
  py::dict globals;
  // The thread that created the interpreter; PyThreadState_SetAsyncExc needs it to aim the
  // interrupt.
  unsigned long thread_id = 0;
  std::atomic<bool> evaluating{false}; // changed only with the interpreter's lock held
  std::string answer;
  // Set while the interpreter's lock is released, between evaluations.
  PyThreadState* released = nullptr;
};

namespace {

// Needs the interpreter's lock. If the formatting itself raises, the plain "error" is the answer.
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

// Compiles for "eval" first, since only that mode yields a value. "x = 5" raises SyntaxError there
// and is compiled again for "exec", whose answer is empty. A text wrong in both modes raises again
// from the second compile, and the outer handler turns that into the answer.
std::string evaluate(py::dict& globals, const char* text) {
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
    // PyEval_EvalCode returns a new reference, which the steal takes over without counting it
    // again; null means that a Python exception is pending.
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

} // namespace

BREVANTI_PYTHON_EXPORT BrevantiPython* brevanti_python_create() {
  try {
    auto python = std::make_unique<BrevantiPython>();
    python->globals["__builtins__"] = py::module_::import("builtins");
    python->globals["__name__"] = "__plc__";
    python->thread_id = PyThread_get_thread_ident();
    // Gives up the lock that starting the interpreter took, so that an interrupt can take it from
    // another thread; evaluate and destroy restore this saved state first.
    python->released = PyEval_SaveThread();
    return python.release();
  } catch (...) {
    return nullptr;
  }
}

BREVANTI_PYTHON_EXPORT const char* brevanti_python_evaluate(BrevantiPython* python, const char* text,
                                                            size_t* length) {
  PyEval_RestoreThread(python->released);
  python->evaluating = true;
  try {
    python->answer = evaluate(python->globals, text);
  } catch (...) {
    python->answer = "error";
  }
  // Cleared before the lock is released, so an interrupt that gets the lock afterwards finds
  // nothing to hit.
  python->evaluating = false;
  python->released = PyEval_SaveThread();
  *length = python->answer.size();
  return python->answer.c_str();
}

// The first look takes no lock. The second, under the lock, is needed because the evaluation may
// end while PyGILState_Ensure waits, and the exception would then strike the next text.
BREVANTI_PYTHON_EXPORT void brevanti_python_interrupt(BrevantiPython* python) {
  if (!python->evaluating)
    return;
  const PyGILState_STATE state = PyGILState_Ensure();
  if (python->evaluating)
    PyThreadState_SetAsyncExc(python->thread_id, PyExc_KeyboardInterrupt);
  PyGILState_Release(state);
}

BREVANTI_PYTHON_EXPORT void brevanti_python_destroy(BrevantiPython* python) {
  PyEval_RestoreThread(python->released);
  python->globals = py::dict();
  delete python;
}
