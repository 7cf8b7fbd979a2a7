// What reaches the host from an MQTT broker: a Sparkplug B NCMD payload of
// any content, decoded, and each metric's value converted to the literal of
// a variable of every base type, as a write would. Oracles: a payload that
// decodes encodes again and decodes to the same metrics (names, aliases,
// types and values, where its texts fit), and every literal a metric gives
// either parses to a whole value of its type or is refused with a reason.
#include <string>

#include "fuzz_support.h"
#include "iec_values.h"
#include "sparkplug_convention.h"
#include "sparkplug_payload.h"

using namespace host;
using namespace host::mqtt;

namespace {

bool same(const sparkplug::Metric& a, const sparkplug::Metric& b) {
  const bool values = a.value == b.value && a.boolean == b.boolean && a.text == b.text &&
                      (a.value == sparkplug::Metric::Value::Int
                           ? static_cast<uint32_t>(a.integer) == static_cast<uint32_t>(b.integer)
                           : a.integer == b.integer) &&
                      (a.real == b.real || (a.real != a.real && b.real != b.real));
  return values && a.name == b.name && a.has_alias == b.has_alias && a.alias == b.alias &&
         a.datatype == b.datatype && a.timestamp == b.timestamp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  sparkplug::Payload payload;
  std::string error;
  if (!sparkplug::decode(bytes, payload, error)) {
    if (error.empty())
      fuzz::fail("a refused payload without a reason");
    return 0;
  }
  // Names and texts of a metric end at their first zero byte in nanopb's
  // fields: only payloads without one are compared after the round trip.
  bool plain = true;
  for (const sparkplug::Metric& m : payload.metrics)
    plain = plain && m.name.find('\0') == std::string::npos && m.text.find('\0') == std::string::npos;
  const std::string again = sparkplug::encode(payload);
  sparkplug::Payload back;
  if (plain && !again.empty()) {
    if (!sparkplug::decode(again, back, error))
      fuzz::fail("an encoded payload does not decode: " + error);
    if (back.metrics.size() != payload.metrics.size() || back.seq != payload.seq)
      fuzz::fail("the round trip lost metrics or the sequence number");
    for (size_t i = 0; i < back.metrics.size(); ++i)
      if (!same(back.metrics[i], payload.metrics[i]))
        fuzz::fail("metric " + std::to_string(i) + " changed in the round trip");
  }
  for (const sparkplug::Metric& m : payload.metrics)
    for (uint32_t code = 0; code < 20; ++code) {
      std::string literal;
      if (!literal_of(m, code, literal, error)) {
        if (error.empty())
          fuzz::fail("a metric refused without a reason");
        continue;
      }
      std::vector<uint8_t> value;
      if (parse_literal(literal, code, value, error)) {
        if (value.size() != value_size(code))
          fuzz::fail("the literal '" + literal + "' gives a value of the wrong size");
      } else if (error.empty()) {
        fuzz::fail("the literal '" + literal + "' is refused without a reason");
      }
    }
  return 0;
}
