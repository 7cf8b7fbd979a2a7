// IEC literals for the values the host reads and forces: parsed from and
// printed as TRUE/FALSE, integers (16#FF, 2#1010 and typed INT#-5 accepted),
// reals, T#1m30s, D#2024-05-01, TOD#12:30:00, DT#2024-05-01-12:30:00 and
// 'text' with $-escapes. Values are raw bytes laid out as the library keeps
// them (little-endian scalars, TIME as a TimeSpec, STRING as length + chars).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "event.h"

namespace host {

// Value size of a type code (127 for the STRING codes), 0 for TC_NONE.
uint32_t value_size(uint32_t code);
bool is_string_code(uint32_t code);
// The IEC type name of a code's base type ("BOOL", "TIME"...); "NONE" for 60.
const char* type_name(uint32_t code);

// Parses `text` as a literal for a variable of type `code`. On success
// `value` holds the complete value, value_size(code) bytes (a STRING with
// every unused character zero), as RegisterDebugVariable wants it.
bool parse_literal(std::string_view text, uint32_t code, std::vector<uint8_t>& value, std::string& error);

// The number of bytes one sampled value of type `code` occupies at `bytes`
// (a STRING: its length byte and as many characters), or 0 when `available`
// bytes cannot hold it.
size_t sampled_size(uint32_t code, const uint8_t* bytes, size_t available);

// A sampled value as an IEC literal, and as a JSON value (BOOL as true/false,
// numbers as numbers, STRING as a JSON string, times as their IEC literal).
std::string format_literal(uint32_t code, const uint8_t* bytes, size_t size);
Json json_value(uint32_t code, const uint8_t* bytes, size_t size);
std::string format_json(uint32_t code, const uint8_t* bytes, size_t size);

// Durations in nanoseconds: "T#1m30s", "TIME#200ms" or bare "1m30s", "2.5s".
bool parse_duration(std::string_view text, int64_t& nanoseconds, std::string& error);
std::string format_duration(int64_t nanoseconds);

// A text as a JSON string literal, quotes included (UTF-8 kept, see utf8_text).
std::string json_string(std::string_view text);

} // namespace host
