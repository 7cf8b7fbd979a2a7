// IEC literals of the elementary types, parsed from and printed as text:
// TRUE/FALSE, integers (16#FF, 2#1010 and typed INT#-5 accepted), reals,
// T#1m30s, D#2024-05-01, TOD#12:30:00, DT#2024-05-01-12:30:00 and 'text'
// with $-escapes. Values are raw bytes laid out as the library keeps them
// (little-endian scalars, TIME as a TimeSpec, STRING as length + chars), for
// the type codes of the variable table (plc_types.h).
//
// Shared by the host (forcing, printing samples) and the Structured Text
// compiler (typed literals): it depends on the public headers alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace iec {

// Value size of a type code (127 for the STRING codes), 0 for TC_NONE.
uint32_t value_size(uint32_t code);
bool is_string_code(uint32_t code);
// The IEC type name of a code's base type ("BOOL", "TIME"...); "NONE" for 60.
const char* type_name(uint32_t code);
// The base code of an elementary type's name or literal prefix, in any case:
// "INT", "time", "T", "TIME_OF_DAY", "TOD", "D", "DT"... False for any other.
bool base_code(std::string_view name, uint32_t& code);

// Parses `text` as a literal for a variable of type `code`. On success
// `value` holds the complete value, value_size(code) bytes (a STRING with
// every unused character zero), as RegisterDebugVariable wants it; on
// failure `error` says why, in a phrase a user reads ("out of range for
// SINT (-128 to 127)").
bool parse_literal(std::string_view text, uint32_t code, std::vector<uint8_t>& value, std::string& error);

// The number of bytes one sampled value of type `code` occupies at `bytes`
// (a STRING: its length byte and as many characters), or 0 when `available`
// bytes cannot hold it.
size_t sampled_size(uint32_t code, const uint8_t* bytes, size_t available);

// A value of type `code` as an IEC literal ("?" when `size` cannot hold it).
std::string format_literal(uint32_t code, const uint8_t* bytes, size_t size);

// Durations in nanoseconds: "T#1m30s", "TIME#200ms" or bare "1m30s", "2.5s".
bool parse_duration(std::string_view text, int64_t& nanoseconds, std::string& error);
std::string format_duration(int64_t nanoseconds);

} // namespace iec
