// Sampled values in the host's JSON (--json, the web API): JSON types for
// BOOL, numbers and STRING, the IEC literal for times.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "iec_values.h"
#include "plc_types.h"
#include "value_bytes.h"

namespace {

TEST(Json, ValuesAreJsonTypesAndTimesTheirLiterals) {
  const uint8_t on = 1;
  EXPECT_EQ(host::format_json(TC_BOOL, &on, 1), "true");
  const auto word = le(513, 2);
  EXPECT_EQ(host::format_json(TC_WORD, word.data(), 2), "513");
  const auto time = timespec_bytes(10, 0);
  EXPECT_EQ(host::format_json(TC_TIME, time.data(), 8), "\"T#10s\"");
  const uint8_t text[] = {4, 'a', '"', '\\', '\n'};
  EXPECT_EQ(host::format_json(TC_STRING, text, sizeof text), "\"a\\\"\\\\\\n\"");
}

TEST(Json, NumbersJsonCannotHoldAndEmptyRowsAreNull) {
  const float nan = NAN;
  uint8_t bytes[4];
  memcpy(bytes, &nan, 4);
  EXPECT_EQ(host::format_json(TC_REAL, bytes, 4), "null");
  const auto negative = le(0xFFFB, 2);
  EXPECT_EQ(host::format_json(TC_INT + TC_REF_BASE, negative.data(), 2), "-5");
  EXPECT_EQ(host::format_json(TC_NONE, bytes, 4), "null");
}

} // namespace
