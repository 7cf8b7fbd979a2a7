// Literal values, parsed by the project's one IEC literal parser
// (iec/literals) so that the compiler and the host agree on every literal.
#pragma once

#include <string>

#include "ast.h"
#include "types.h"

namespace stc {

// Parses `text` as a value of elementary type `e` (for TIME, DATE, TOD and
// DT: the nanoseconds, whole text with its prefix). False with a reason in
// `error` when it is no such literal or out of the type's range.
bool literal_value(const std::string& text, Elementary e, Constant& value, std::string& error);

// The value of a string literal ('text$N', quotes included) as its bytes.
bool string_value(const std::string& text, std::string& bytes, std::string& error);

} // namespace stc
