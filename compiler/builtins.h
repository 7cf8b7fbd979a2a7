// The standard functions that the analysis knows: their names, inputs and
// the types they accept, matching the runtime's names F__R__T (iec_stdlib.h).
#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace stc {

// What a function's generic operands accept.
enum class Generic { AnyNum, AnyInt, AnyReal, AnyBit, AnyMagnitude, AnyElementary, Bool, AnyString, Time };

struct Builtin {
  enum Shape {
    Extensible, // (EN, ENO, count, operands...): ADD MUL AND OR XOR MAX MIN CONCAT GT GE EQ LE LT
    Fixed,      // (EN, ENO, inputs...)
    Mux,        // (EN, ENO, count_of_values, K, values...)
    Conversion, // X_TO_Y and TRUNC: (EN, ENO, IN)
  };
  std::string name;
  Shape shape = Fixed;
  Generic generic = Generic::AnyNum;
  std::vector<std::string> inputs; // formal names in the standard's order; Extensible: IN1, IN2...
  // The result: the generic operand's type (Same), BOOL, INT (LEN, FIND),
  // or a fixed elementary type (conversions).
  enum Result { Same, BoolResult, IntResult, FixedResult } result = Same;
  Elementary fixed = Elementary::INT; // FixedResult, and a Conversion's source
  // Which inputs are generic; the others have a fixed type (`fixed_inputs`).
  std::vector<bool> generic_input;
  std::vector<Elementary> fixed_inputs;
  // The type part T of the runtime's name F__R__T when it is not the generic
  // operand's: the first input's type for the named TIME functions.
  bool name_by_first_input = false;
};

// The standard function called `upper`, or null. Conversions (INT_TO_REAL,
// TRUNC, DINT_TO_INT...) are made on demand.
const Builtin* find_builtin(const std::string& upper);

// Whether `type` satisfies the generic constraint.
bool accepts(Generic generic, const Type& type);
const char* generic_name(Generic generic);

} // namespace stc
