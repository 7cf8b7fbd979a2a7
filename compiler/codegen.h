// Code generation: the analysed model to the application layer's C++, in
// the forms the runtime uses (force-guarded stores through IEC_SET, reads
// through IEC_GET, init functions that OR in RETAIN_FLAG, the block enable
// handling, the configuration's entry points and globals).
//
// Four files for a source `name.st`:
//   name.h           the instance records and entry points (C-compatible)
//   name.cpp         the code and the globals
//   name_table.cpp   the debug variable table (BREVANTI_DEFINE_VARIABLE_TABLE)
//   name_variables.h the variable list NAME_VARIABLES(ROW): one row per cell
//                    of every program instance and global, in declaration
//                    order, ROW("OPEN_REQUEST", &RES0__INSTANCE0.OPEN_REQUEST, TC_BOOL);
//                    and NAME_LOCATED(ROW): ROW("START", "%IX0.0") for every
//                    located variable.
// With one program instance in the configuration the rows are named as its
// cells ("HOLD_TIMER.PT"); with several, each row is prefixed by its
// instance ("MIX.PHASE"). Globals are rows of their own name.
#pragma once

#include <string>

#include "sema.h"

namespace stc {

struct GeneratedFiles {
  std::string header;
  std::string code;
  std::string variables;
  std::string table; // name_table.cpp: the debug variable table from the variable list
};

// `stem` names the files and the include guard ("config0"); `source_name`
// is the file name that run-time check reports give ("config0.st").
GeneratedFiles generate(const Model& model, const std::string& stem, const std::string& source_name);

} // namespace stc
