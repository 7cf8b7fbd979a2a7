// Writes Brevanti1.vars, the variable list of Config0, from the same table as
// the library's dbgvardsc (config0_variables.h, generated from config0.st).
#include "config0_variables.h"
#include "vars_writer.h"

BREVANTI_VARS_GENERATOR(BREVANTI1, CONFIG0_VARIABLES)
