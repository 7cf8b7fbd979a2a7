// Writes the variable list of the Python test application.
#include "python_app.h"
#include "vars_writer.h"

extern "C" {
PythonTestProgram RES0__INSTANCE0;
}

int main(int argc, char** argv) {
  VarsWriter writer(argc, argv, &RES0__INSTANCE0, sizeof RES0__INSTANCE0);
  PYTHON_APP_VARIABLES(BREVANTI_VARS_ROW)
  return writer.finish();
}
