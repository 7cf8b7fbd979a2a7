// A program change while the plant runs: the console's `load` and the web
// console's POST /api/program ask for one here. The request is checked at
// once, beside the running program (program_check.h); a build that passes
// is switched to by the command loop at the next cycle boundary: the old
// program stops with its final save, the new one starts and restores the
// retained values, watches and forces of variables it still has are set
// again, and a "load:" line says what was done. A refused request leaves
// the running program as it is.
#pragma once

#include <string>

#include "program_check.h"

namespace host {

class ProgramChanger {
public:
  virtual ~ProgramChanger() = default;
  // Checks the build `request` names. True when it passed and the switch is
  // under way (`report` says what was checked); false with the reason.
  virtual bool request(const ProgramRequest& request, std::string& report, std::string& error) = 0;
  // Where a front end on the network may name libraries (--program-dir);
  // empty: it may not.
  virtual std::string allowed_directory() const = 0;
};

} // namespace host
