// Writes Brevanti1.vars, the variable list of Config0, from the same table as
// the library's dbgvardsc (application/config0_variables.h).
#include "config0_variables.h"
#include "vars_writer.h"

// The generator's own instance: only its layout is used, for the offsets.
extern "C" {
BREVANTI1 RES0__INSTANCE0;
}

int main(int argc, char** argv) {
  VarsWriter writer(argc, argv, &RES0__INSTANCE0, sizeof RES0__INSTANCE0);
  CONFIG0_VARIABLES(BREVANTI_VARS_ROW)
  return writer.finish();
}
