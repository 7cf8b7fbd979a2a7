// The IEC literal parser, for every type code: a literal it accepts
// gives a complete value of the type's size, and printing that value gives a
// literal that parses back to the same bytes (REAL and LREAL excepted: a
// printed real need not carry every bit). The value printer and the sample
// size are run over raw bytes of any content too, and every value through
// the host's JSON form of it.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "iec_literals.h"
#include "iec_values.h"
#include "plc_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t code = input.byte() % 61;
  const std::string_view text = input.rest_text();

  // Any bytes as a sampled value: sized and printed without reading past them.
  const std::vector<uint8_t> raw(text.begin(), text.end());
  const size_t sampled = iec::sampled_size(code, raw.data(), raw.size());
  if (sampled > raw.size())
    fuzz::fail("sampled size beyond the bytes given");
  if (sampled > 0) {
    iec::format_literal(code, raw.data(), sampled);
    host::format_json(code, raw.data(), sampled);
  }

  std::vector<uint8_t> value;
  std::string error;
  if (!iec::parse_literal(text, code, value, error))
    return 0;
  if (value.size() != iec::value_size(code))
    fuzz::fail("parsed value of " + std::to_string(value.size()) + " bytes for code " + std::to_string(code));
  const size_t shown = iec::sampled_size(code, value.data(), value.size());
  if (shown == 0 || shown > value.size())
    fuzz::fail("a parsed value is no whole sample");
  const std::string literal = iec::format_literal(code, value.data(), shown);
  host::format_json(code, value.data(), shown);
  const uint32_t base = code % 20;
  if (base == TC_REAL || base == TC_LREAL)
    return 0;
  std::vector<uint8_t> again;
  if (!iec::parse_literal(literal, code, again, error))
    fuzz::fail("printed literal '" + literal + "' does not parse: " + error);
  if (again != value)
    fuzz::fail("printed literal '" + literal + "' parses to other bytes");
  return 0;
}
