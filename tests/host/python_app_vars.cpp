// Writes the variable list of the Python test application.
#include "python_app.h"
#include "vars_writer.h"

BREVANTI_VARS_GENERATOR(PythonTestProgram, PYTHON_APP_VARIABLES)
