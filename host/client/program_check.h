// The checks a program change makes before it touches the running program:
// another build of a program, loaded beside the running one, is taken only
// when its library exports what the host needs, its variable list matches
// its table, and its retained variables are laid out as the running
// program's (the same rows, names and types, in the same order) under the
// same identity, so that the retain files the old program saves at its stop
// restore the new one. Another retained layout or identity is refused
// unless the change replaces the retain files (as --retain-replace does).
//
// The library is loaded from a private copy: a rebuild at the same path as
// the running library is a new file, which the system would otherwise
// take for the one it already has loaded.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "exports.h"
#include "library_loader.h"
#include "variables.h"

namespace host {

// A retained variable as the retain file holds it: its name and type, in
// row order. Two programs with equal lists read each other's retain files.
struct RetainedRow {
  std::string name;
  uint32_t code = 0;
  bool operator==(const RetainedRow&) const = default;
};

// The retained rows of a program whose config_init__ has run (it marks them):
// the rows whose cell carries RETAIN_FLAG, in row order.
std::vector<RetainedRow> retained_rows(const VariableList& list, const Exports& exports);

// The variables of `list` for a person (--list, the console's `vars`): a
// header line, then one line per variable, its name, its type, "retained"
// when `retained` names it and its IEC address when it has one, in row
// order; empty rows are left out.
std::string variable_listing(const VariableList& list, const std::vector<RetainedRow>& retained);

// A program loaded beside the running one and checked, not started.
struct LoadedProgram {
  std::string library_path; // as named
  std::string vars_path;
  LibraryLoader library; // the private copy
  Exports exports;
  VariableList variables;
  std::vector<RetainedRow> retained;
  uint32_t retained_size = 0;
  std::string copy_path; // removed once the library is unloaded (Windows) or loaded (elsewhere)
  ~LoadedProgram();
};

struct ProgramRequest {
  std::string library;
  std::string vars;    // empty: NAME.vars beside the library
  bool has_id = false; // another identity for the new program
  std::string id;
  bool replace_retain = false;
};

// What the running program is, to compare with.
struct RunningProgram {
  std::vector<uint8_t> identity;
  std::vector<RetainedRow> retained;
};

// Loads and checks the library of `request`. On success `loaded` holds it and
// `keeps_retain` says whether the retain files stay (same identity and
// layout) or are to be replaced; `report` says what was checked. On a
// refusal returns false with the reason in `error`; nothing of the running
// program has been touched.
bool check_program(const ProgramRequest& request, const RunningProgram& running,
                   std::unique_ptr<LoadedProgram>& loaded, bool& keeps_retain, std::string& report,
                   std::string& error);

} // namespace host
