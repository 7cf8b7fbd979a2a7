// The application's variable list: the names, debug-table rows and type
// codes of its variables, written by the build next to the library
// (Brevanti1.vars, one "row name code place" line per row) from the same
// table the library's dbgvardsc comes from. The place is SYMBOL+OFFSET (the
// cell lies OFFSET bytes into the exported global SYMBOL), a bare OFFSET
// (into RES0__INSTANCE0, as lists of older builds say) or "-" (not said).
// A located variable's line ends with its IEC address: "... %IX0.2".
#pragma once

#include <stdint.h>

#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "exports.h"

namespace host {

struct Variable {
  uint32_t row = 0;
  std::string name;
  uint32_t code = 0;
  // The exported global the cell lies in ("RES0__INSTANCE0") and the cell's
  // byte offset in it; offset -1 when the list does not say ("-").
  std::string symbol;
  int64_t offset = -1;
  // A located variable's IEC address as declared ("%QX0.1", "%IW3"), in
  // upper case; empty for the others.
  std::string location;
};

class VariableList {
public:
  bool load(const std::string& path, std::string& error);
  bool parse(std::istream& in, std::string& error);

  // By name, ignoring case as IEC identifiers do; null when unknown.
  const Variable* find(std::string_view name) const;
  const Variable* at_row(uint32_t row) const;
  const std::vector<Variable>& all() const { return variables_; }

private:
  std::vector<Variable> variables_; // in row order
};

// The list file that belongs to a library: "Brevanti1.vars" beside
// "libBrevanti1.so" (or "Brevanti1.dll").
std::string default_vars_path(const std::string& library_path);

// The address of a library's export by name, null when it has none.
using SymbolLookup = std::function<const void*(const std::string& name)>;

// Walks the library's variable table with __for_each_variable_do and checks
// that it visits exactly the rows of `list`, in order, with the same type
// codes and (where the list gives them) each cell at the same offset from
// the exported global the list names, found with `lookup`. On a mismatch,
// `error` says what differs.
bool verify_against_library(const VariableList& list, const Exports& exports, const SymbolLookup& lookup,
                            std::string& error);

} // namespace host
