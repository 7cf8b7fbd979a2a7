// Writes Brevanti1.vars, the variable list of Config0, from the same table as
// the library's dbgvardsc (application/config0_variables.h).
#include "config0_variables.h"
#include "vars_writer.h"

BREVANTI_VARS_GENERATOR(BREVANTI1, CONFIG0_VARIABLES)
