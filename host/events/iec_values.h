// IEC values as the host reads and forces them: the literal parser and
// printer of iec/literals (iec_literals.h), used by their host names, and a
// sampled value's JSON form.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "event.h"
#include "iec_literals.h"

namespace host {

using iec::format_duration;
using iec::format_literal;
using iec::is_string_code;
using iec::parse_duration;
using iec::parse_literal;
using iec::sampled_size;
using iec::type_name;
using iec::value_size;

// A sampled value as a JSON value (BOOL as true/false, numbers as numbers,
// STRING as a JSON string, times as their IEC literal).
Json json_value(uint32_t code, const uint8_t* bytes, size_t size);
std::string format_json(uint32_t code, const uint8_t* bytes, size_t size);

// A text as a JSON string literal, quotes included (UTF-8 kept, see utf8_text).
std::string json_string(std::string_view text);

} // namespace host
