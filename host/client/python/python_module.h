// The C interface of brevanti-host-python, the shared module that holds the
// embedded CPython interpreter. The host loads it by path when its program
// sends the first Python text, so that a host whose program has no Python
// blocks never maps libpython at all. Only C types cross this interface.
//
// All calls but interrupt are made on the one thread that created the
// interpreter; interrupt may come from any thread, but never after destroy
// has begun (the caller guards the interpreter's life).
#pragma once

#include <stddef.h>

#ifdef _WIN32
#define BREVANTI_PYTHON_EXPORT extern "C" __declspec(dllexport)
#else
#define BREVANTI_PYTHON_EXPORT extern "C" __attribute__((visibility("default")))
#endif

struct BrevantiPython;

// Starts the interpreter on the calling thread (without signal handlers: the
// process's signals stay the host's) with an empty namespace that all texts
// share. Null when the interpreter could not start.
typedef BrevantiPython* (*BrevantiPythonCreate)();
// Evaluates `text` as an expression, or executes it as statements when it is
// not one. The answer is str(result) of an expression, "" for statements, or
// the exception's one-line text; it stays valid until the next call on
// `python`, its length (it may hold a NUL) in `*length`. The interpreter's
// lock is held only during the call.
typedef const char* (*BrevantiPythonEvaluate)(BrevantiPython* python, const char* text, size_t* length);
// Raises KeyboardInterrupt in an evaluation that is running; nothing when
// none is.
typedef void (*BrevantiPythonInterrupt)(BrevantiPython* python);
// Ends the interpreter.
typedef void (*BrevantiPythonDestroy)(BrevantiPython* python);

#define BREVANTI_PYTHON_CREATE "brevanti_python_create"
#define BREVANTI_PYTHON_EVALUATE "brevanti_python_evaluate"
#define BREVANTI_PYTHON_INTERRUPT "brevanti_python_interrupt"
#define BREVANTI_PYTHON_DESTROY "brevanti_python_destroy"
