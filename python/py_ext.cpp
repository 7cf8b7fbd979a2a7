// The Python evaluation exchange. (Placeholder hooks until the bridge lands.)
#include "../runtime/runtime_internal.h"

extern "C" int __init_py_ext(int /*argc*/, char ** /*argv*/) { return 0; }
extern "C" void __retrieve_py_ext(void) {}
extern "C" void __publish_py_ext(void) {}
extern "C" void __cleanup_py_ext(void) { UnBlockPythonCommands(); }
