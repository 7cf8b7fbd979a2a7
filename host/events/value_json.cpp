#include "iec_values.h"
#include "plc_types.h"

namespace host {

std::string json_string(std::string_view text) { return json_line(Json(utf8_text(text))); }

Json json_value(uint32_t code, const uint8_t* bytes, size_t size) {
  if (code >= TC_NONE || size == 0)
    return nullptr;
  switch (code % 20) {
  case TC_BOOL:
    return bytes[0] != 0;
  case TC_STRING:
    return utf8_text(std::string_view(reinterpret_cast<const char*>(bytes) + 1, size - 1));
  case TC_TIME:
  case TC_DATE:
  case TC_TOD:
  case TC_DT:
    return format_literal(code, bytes, size);
  default: {
    // The literal of a number is a JSON number; NAN and INF are not: null.
    Json number = Json::parse(format_literal(code, bytes, size), nullptr, false);
    return number.is_discarded() ? Json(nullptr) : number;
  }
  }
}

std::string format_json(uint32_t code, const uint8_t* bytes, size_t size) {
  return json_line(json_value(code, bytes, size));
}

} // namespace host
