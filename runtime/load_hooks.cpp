// The load and unload hooks as constructor and destructor: the ELF loader
// runs them for libBrevanti1.so, and the C runtime runs them for every
// program that links the runtime statically (the tests, the benchmarks).
// Brevanti1.dll links dllmain.cpp instead of this file; every other object
// of the two libraries is the same.
#include "runtime_internal.h"

__attribute__((constructor)) static void run_load_hook() { vantrel_dll_init(); }
__attribute__((destructor)) static void run_unload_hook() { vantrel_dll_destroy(); }
