// One thing the host reports, built once by the part that saw it: the JSON
// object printed with --json and kept in the history, and the text a person
// reads. Output decides which of the two is printed.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace host {

// Keys keep the order they were added in, as the printed objects show them.
using Json = nlohmann::ordered_json;

// nlohmann's ordered_json gives its moves no noexcept, so clang-tidy sees the
// implicit members of Event throwing; they move a vector and strings only.
struct Event { // NOLINT(bugprone-exception-escape)
  std::string kind; // the object's one key ("log", "door", "sync", ...), or "sample"
  Json json;        // the whole object: {"kind": {...}}, a sample {"tick":..,"values":{..}}
  std::string text; // lines for a person; empty: nothing is printed without --json
  bool kept = true; // whether the history keeps it (samples are not kept)
};

// {kind: body} with `text` for a person.
Event make_event(std::string kind, Json body, std::string text);

// One line of JSON. Texts are UTF-8; a byte that is not part of a valid
// UTF-8 sequence is taken as the Latin-1 character of its value (IEC
// strings are 8-bit), so the line is always valid JSON and keeps every byte.
std::string json_line(const Json& value);
// `bytes` as valid UTF-8 by that rule.
std::string utf8_text(std::string_view bytes);

} // namespace host
