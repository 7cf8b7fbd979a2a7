// The Python evaluation exchange. (Placeholder until the bridge lands.)
#include "../runtime/runtime_internal.h"

extern "C" {
int __init_py_ext(int, char**) { return 0; }
void __retrieve_py_ext(void) {}
void __publish_py_ext(void) {}
void __cleanup_py_ext(void) { UnBlockPythonCommands(); }
void __PythonEvalFB(int, PYTHON_EVAL*) {}
char* PythonIterator(const char*, void**) { return nullptr; }
}
