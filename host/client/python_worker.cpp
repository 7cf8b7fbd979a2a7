#include "python_worker.h"

#include "host_platform.h"
#include "iec_values.h"
#include "library_loader.h"
#include "python/python_module.h"

namespace host {

namespace {

// The loaded module, kept to the process's end: the interpreter's own
// extension modules are never unloaded either, and a leak checker's stack
// traces at exit still name it.
LibraryLoader& python_module() {
  static LibraryLoader* module = new LibraryLoader;
  return *module;
}

// Said once, at the first text, when there is no interpreter to answer it.
void warn_unanswered(Output& output, const std::string& why) {
  output.warning("python: " + why + "; the Python blocks get no answers, as with --no-python");
}

} // namespace

bool PythonWorker::available() { return true; }

PythonWorker::PythonWorker(const Exports& exports, Output& output, std::string module_path)
    : exports_(exports), output_(output), module_path_(std::move(module_path)) {}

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
  if (interpreter_)
    module_.interrupt(interpreter_);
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

bool PythonWorker::load_module() {
  LibraryLoader& module = python_module();
  if (!module.loaded() && !module.load(module_path_)) {
    warn_unanswered(output_, "cannot load " + module_path_ + " (" + module.error() + ")");
    return false;
  }
  module_.create = module.function<BrevantiPythonCreate>(BREVANTI_PYTHON_CREATE);
  module_.evaluate = module.function<BrevantiPythonEvaluate>(BREVANTI_PYTHON_EVALUATE);
  module_.interrupt = module.function<BrevantiPythonInterrupt>(BREVANTI_PYTHON_INTERRUPT);
  module_.destroy = module.function<BrevantiPythonDestroy>(BREVANTI_PYTHON_DESTROY);
  if (!module_.create || !module_.evaluate || !module_.interrupt || !module_.destroy) {
    warn_unanswered(output_, module_path_ + " lacks the interpreter's functions");
    return false;
  }
  return true;
}

void PythonWorker::run() {
  // The interpreter, in its module, is loaded with the first text the
  // program sends: a program without Python blocks never pays for it (some
  // 5 MB resident, libpython's relocations and data alone).
  void* instance = nullptr;
  const char* first = exports_.PythonIterator(nullptr, &instance);
  if (!first)
    return;                // stopped before any text came
  std::string text(first); // the library may reuse it after our next call
  if (!load_module())
    return; // the text stays unanswered, as without a worker
  BrevantiPython* interpreter = module_.create();
  if (!interpreter) {
    warn_unanswered(output_, "the interpreter did not start");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(interpreter_mutex_);
    interpreter_ = interpreter;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(state_mutex_);
      current_text_ = text;
    }
    size_t length = 0;
    const char* evaluated = module_.evaluate(interpreter, text.c_str(), &length);
    const std::string answer(evaluated, length);
    ++evaluations_;
    output_.emit(make_event("python", Json{{"text", utf8_text(text)}, {"answer", utf8_text(answer)}},
                            "python " + json_string(text) + " -> " + json_string(answer)));
    const char* request = exports_.PythonIterator(answer.c_str(), &instance);
    if (!request)
      break;
    text = request;
  }
  {
    std::lock_guard<std::mutex> guard(interpreter_mutex_);
    interpreter_ = nullptr;
  }
  module_.destroy(interpreter);
}

} // namespace host
