#include "event.h"

namespace host {

namespace {

// The length of the valid UTF-8 sequence that `rest` starts with; 0 when it
// starts with none.
size_t utf8_sequence(std::string_view rest) {
  const unsigned char c = static_cast<unsigned char>(rest[0]);
  size_t length = 0;
  uint32_t point = 0, lowest = 0;
  if (c >= 0xC2 && c <= 0xDF)
    length = 2, point = c & 0x1F, lowest = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    length = 3, point = c & 0x0F, lowest = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    length = 4, point = c & 0x07, lowest = 0x10000;
  else
    return 0;
  if (rest.size() < length)
    return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(rest[i]);
    if ((next & 0xC0) != 0x80)
      return 0;
    point = (point << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and points beyond Unicode are no characters.
  if (point < lowest || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
    return 0;
  return length;
}

} // namespace

Event make_event(std::string kind, Json body, std::string text) {
  Event event;
  event.json = Json::object();
  event.json[kind] = std::move(body);
  event.kind = std::move(kind);
  event.text = std::move(text);
  return event;
}

std::string utf8_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t length = utf8_sequence(bytes.substr(i))) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++i;
    }
  }
  return text;
}

std::string json_line(const Json& value) {
  // Every text went through utf8_text() where bytes came from outside; the
  // handler is the safety net for one that did not.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

} // namespace host
