// The Python worker of a build without an embedded interpreter (the Windows
// build, unless a Python for Windows is given to it: see USAGE.md). The host
// runs as with --no-python: the Python blocks of an application get no
// answers, and the host says so once at start.
#include "python_worker.h"

namespace host {

bool PythonWorker::available() { return false; }

PythonWorker::PythonWorker(const Exports& exports, Output& output, std::string module_path)
    : exports_(exports), output_(output), module_path_(std::move(module_path)) {}

PythonWorker::~PythonWorker() = default;

void PythonWorker::start() {}

bool PythonWorker::join_for(std::chrono::milliseconds, std::string&) { return true; }

void PythonWorker::join() {}

} // namespace host
