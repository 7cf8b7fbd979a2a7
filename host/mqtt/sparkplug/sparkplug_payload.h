// Sparkplug B payloads (sparkplug_b.proto) as plain values, encoded and
// decoded with nanopb: a payload's timestamp, sequence number and metrics,
// each metric with its name or alias, timestamp, data type and one value.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace host::mqtt::sparkplug {

// The data types this host uses.
enum DataType : uint32_t {
  Int8 = 1,
  Int16 = 2,
  Int32 = 3,
  Int64 = 4,
  UInt8 = 5,
  UInt16 = 6,
  UInt32 = 7,
  UInt64 = 8,
  Float = 9,
  Double = 10,
  Boolean = 11,
  String = 12,
  DateTime = 13,
};

struct Metric {
  // Which member of the value a metric carries (the proto's oneof).
  enum class Value { None, Int, Long, Float, Double, Boolean, String };
  std::string name; // empty: none (a metric known by its alias)
  bool has_alias = false;
  uint64_t alias = 0;
  bool has_timestamp = false;
  uint64_t timestamp = 0; // ms since the epoch
  uint32_t datatype = 0;  // 0: none
  Value value = Value::None;
  uint64_t integer = 0; // Int (32 bits) and Long
  double real = 0;      // Float and Double
  bool boolean = false;
  std::string text;
};

struct Payload {
  bool has_timestamp = false;
  uint64_t timestamp = 0;
  bool has_seq = false;
  uint64_t seq = 0;
  std::vector<Metric> metrics;
};

std::string encode(const Payload& payload);
// False with `error` for bytes that are no payload (or hold a string too
// long for this host).
bool decode(const std::string& bytes, Payload& payload, std::string& error);

} // namespace host::mqtt::sparkplug
