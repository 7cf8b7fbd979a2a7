/*
 * Maps type codes to IEC type names, kinds and byte sizes, and names back to codes. Both
 * directions use one table in which a row's position is its code, so reordering rows changes what
 * codes mean. Lookups by code fold reference codes onto their base type, while the name lookup
 * yields base codes only.
 */
#include "literal_types.h"

#include "iec_literals.h"

namespace iec {

namespace literals {

namespace {

// Base codes 0-19 in code order.
constexpr BaseType kBaseTypes[20] = {
    {"DINT", Kind::Signed, 4},    {"LINT", Kind::Signed, 8},     {"SINT", Kind::Signed, 1},
    {"INT", Kind::Signed, 2},     {"UDINT", Kind::Unsigned, 4},  {"ULINT", Kind::Unsigned, 8},
    {"USINT", Kind::Unsigned, 1}, {"UINT", Kind::Unsigned, 2},   {"REAL", Kind::Real, 4},
    {"LREAL", Kind::Real, 8},     {"TIME", Kind::Time, 8},       {"BYTE", Kind::Unsigned, 1},
    {"WORD", Kind::Unsigned, 2},  {"DWORD", Kind::Unsigned, 4},  {"LWORD", Kind::Unsigned, 8},
    {"BOOL", Kind::Bool, 1},      {"STRING", Kind::String, 127}, {"DATE", Kind::Date, 8},
    {"TOD", Kind::TimeOfDay, 8},  {"DT", Kind::DateTime, 8},
};

} // namespace

// Codes 20-59 reuse the rows of 0-19: 35, a BOOL reference, gives 35 % 20 = 15. The bound check is
// needed because 60 % 20 is 0, which would turn TC_NONE into DINT.
const BaseType* base_type(uint32_t code) { return code < TC_NONE ? &kBaseTypes[code % 20] : nullptr; }

} // namespace literals

using literals::base_type;
using literals::iequals;

uint32_t value_size(uint32_t code) {
  const literals::BaseType* type = base_type(code);
  return type ? type->size : 0;
}

bool is_string_code(uint32_t code) { return code < TC_NONE && code % 20 == TC_STRING; }

const char* type_name(uint32_t code) {
  const literals::BaseType* type = base_type(code);
  return type ? type->name : "NONE";
}

// On a miss code keeps its old value, so callers must test the result.
bool base_code(std::string_view name, uint32_t& code) {
  for (uint32_t base = 0; base < 20; ++base)
    if (iequals(name, base_type(base)->name)) {
      code = base;
      return true;
    }
  // The long names and the short literal prefixes.
  static constexpr struct {
    std::string_view name;
    uint32_t code;
  } kAliases[] = {{"T", TC_TIME}, {"D", TC_DATE}, {"TIME_OF_DAY", TC_TOD}, {"DATE_AND_TIME", TC_DT}};
  for (const auto& alias : kAliases)
    if (iequals(name, alias.name)) {
      code = alias.code;
      return true;
    }
  return false;
}

} // namespace iec
