// The types of the analysis: the twenty elementary types, enumerations,
// structures, arrays, subranges and function-block types, and the variables
// that have them.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ast.h"

namespace stc {

enum class Elementary : uint8_t {
  BOOL,
  SINT,
  INT,
  DINT,
  LINT,
  USINT,
  UINT,
  UDINT,
  ULINT,
  BYTE,
  WORD,
  DWORD,
  LWORD,
  REAL,
  LREAL,
  TIME,
  DATE,
  TOD,
  DT,
  STRING,
};

enum class Category { Bool, Signed, Unsigned, Bits, Real, Duration, Calendar, String };

struct ElementaryInfo {
  Elementary elementary;
  const char* name; // the IEC name, also the C type name of plc_types.h
  uint32_t code;    // the type code of the variable table
  uint32_t size;    // value size in bytes
  Category category;
  int bits; // integer and bit-string width
};

const ElementaryInfo& info(Elementary e);
// The elementary type of a name ("INT", "TIME_OF_DAY", "TOD", "DATE_AND_TIME"...).
bool elementary_by_name(const std::string& upper, Elementary& e);

struct Variable;

struct Type {
  enum Kind {
    Elementary_, // elementary
    Enum,        // values; stored as INT
    Struct,      // members
    Array,       // dimensions, element
    Subrange,    // elementary base, low..high
    Block,       // a function block's instance record: pou
    IntLiteral,  // an integer literal, not yet given a type by its context
    RealLiteral, // a real literal, likewise
    Void,        // the "result" of a call of a function block
  };
  Kind kind = Elementary_;
  std::string name; // the C name: "INT", "POINT", "TON"
  Elementary elementary = Elementary::INT;
  uint32_t string_length = STRING_LENGTH_DEFAULT;
  std::vector<std::string> values;
  std::vector<std::unique_ptr<Variable>> members;
  std::vector<std::pair<int64_t, int64_t>> dimensions;
  const Type* element = nullptr;
  int64_t low = 0, high = 0;
  const Pou* pou = nullptr;
  std::vector<const Variable*> block_vars; // Block: the cells of the record, EN and ENO first
  InitializerPtr init;                     // a TYPE declaration's initial value
  bool alias = false;                      // TYPE LEVEL : INT: a Subrange over the whole type
  Location at;

  static constexpr uint32_t STRING_LENGTH_DEFAULT = 126;

  bool is_elementary() const { return kind == Elementary_ || kind == Subrange || kind == Enum; }
  // The storage of a scalar: the elementary type of its cell (INT for an enumeration).
  Elementary storage() const { return kind == Enum ? Elementary::INT : elementary; }
  Category category() const { return info(storage()).category; }
  bool is(Elementary e) const { return kind == Elementary_ && elementary == e; }
  bool is_bool() const { return is(Elementary::BOOL); }
  bool is_integer() const {
    return (kind == Elementary_ || kind == Subrange) &&
           (category() == Category::Signed || category() == Category::Unsigned);
  }
  bool is_bits() const { return kind == Elementary_ && category() == Category::Bits; }
  bool is_real() const { return kind == Elementary_ && category() == Category::Real; }
  bool is_numeric_literal() const { return kind == IntLiteral || kind == RealLiteral; }
  // The name shown in messages.
  std::string display() const;
};

enum class CellKind {
  Value,     // ValueCell: the instance holds the value
  Reference, // PtrCell of code +20: VAR_IN_OUT, VAR_EXTERNAL, located inputs and memory
  Output,    // PtrCell of code +40: located outputs (%Q)
};

// A variable of a POU, a structure's member, or a global.
struct Variable {
  std::string name;
  Location at;
  const Type* type = nullptr;
  Section section = Section::Var;
  bool retain = false;
  bool constant = false;
  CellKind cell = CellKind::Value;
  std::string address; // AT %IX0.0
  const VarDecl* decl = nullptr;
  const Variable* global = nullptr; // VAR_EXTERNAL: the global it refers to
  std::string c_name;               // globals: the C symbol of their cell
  Constant value;                   // CONSTANT with a known initial value
  bool implicit = false;            // EN and ENO of a block
  mutable bool used = false;
};

// Implicit conversions the language allows without a conversion function:
// widening only (SINT to INT, USINT to UINT or INT, INT to REAL, REAL to
// LREAL, BYTE to WORD...), never narrowing, never between signed and bits.
bool widens_to(Elementary from, Elementary to);

} // namespace stc
