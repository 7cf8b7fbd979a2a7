// What the host's fuzz targets run against: a seam over a debugger client
// that is never started (it keeps the selection and the forces without a
// library) and a small variable list with a value of every kind, among them
// a STRING, a DT and an output reference cell.
#pragma once

#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "seam.h"

namespace fuzz {

struct HostSeam {
  host::Exports exports;
  host::VariableList variables;
  host::Output output;
  host::DebugClient* debug = nullptr;
  host::Seam seam;

  HostSeam() {
    std::istringstream list("0 OPEN_REQUEST 15 -\n"
                            "1 HOLD_TIMER.PT 10 -\n"
                            "2 COUNT 7 -\n"
                            "3 LABEL 16 -\n"
                            "4 RATIO 8 -\n"
                            "5 STAMP 19 -\n"
                            "7 LIMIT 40 -\n");
    std::string error;
    if (!variables.parse(list, error))
      fail("variable list: " + error);
    debug = new host::DebugClient(exports, variables, output);
    seam.exports = &exports;
    seam.variables = &variables;
    seam.output = &output;
    seam.debug = debug;
  }
};

} // namespace fuzz
