/*
 * Moves Sparkplug payloads between the plain Metric and Payload values and the message structs
 * that nanopb generated. In both directions the metrics travel through a nanopb callback whose arg
 * points at the vector, so one generated metric struct is filled at a time instead of an array of
 * them. encode() has nanopb pull each metric through to_pb() and push the bytes through append()
 * into a string; decode() has it push each metric through from_pb() into the vector. The payload's
 * own timestamp and sequence number are copied directly.
 */
#include "sparkplug_payload.h"

#include <pb_decode.h>
#include <pb_encode.h>
#include <string.h>

#include "sparkplug_b.pb.h"

namespace host::mqtt::sparkplug {

namespace {

using PbMetric = brevanti_sparkplug_Payload_Metric;
using PbPayload = brevanti_sparkplug_Payload;

// Copies `text` into a fixed field; false when it does not fit.
template <size_t N> bool copy_text(char (&field)[N], const std::string& text) {
  // N counts the terminating zero too: a field of 8 chars takes at most 7 characters.
  if (text.size() >= N)
    return false;
  memcpy(field, text.data(), text.size());
  field[text.size()] = 0;
  return true;
}

// Starts from an all-zero struct, so a struct reused for the next metric carries nothing over from
// the last. False when the name or the string value does not fit its field.
bool to_pb(const Metric& m, PbMetric& pb) {
  pb = brevanti_sparkplug_Payload_Metric_init_zero;
  if (!m.name.empty()) {
    pb.has_name = true;
    if (!copy_text(pb.name, m.name))
      return false;
  }
  pb.has_alias = m.has_alias;
  pb.alias = m.alias;
  pb.has_timestamp = m.has_timestamp;
  pb.timestamp = m.timestamp;
  // Data type 0 stands for none and is left out of the message; from_pb() turns an absent one back
  // into 0.
  pb.has_datatype = m.datatype != 0;
  pb.datatype = m.datatype;
  switch (m.value) {
  case Metric::Value::None:
    break;
  case Metric::Value::Int:
    pb.which_value = brevanti_sparkplug_Payload_Metric_int_value_tag;
    // Keeps the low 32 bits: an integer of 0x100000005 goes out as 5.
    pb.value.int_value = static_cast<uint32_t>(m.integer);
    break;
  case Metric::Value::Long:
    pb.which_value = brevanti_sparkplug_Payload_Metric_long_value_tag;
    pb.value.long_value = m.integer;
    break;
  case Metric::Value::Float:
    pb.which_value = brevanti_sparkplug_Payload_Metric_float_value_tag;
    pb.value.float_value = static_cast<float>(m.real);
    break;
  case Metric::Value::Double:
    pb.which_value = brevanti_sparkplug_Payload_Metric_double_value_tag;
    pb.value.double_value = m.real;
    break;
  case Metric::Value::Boolean:
    pb.which_value = brevanti_sparkplug_Payload_Metric_boolean_value_tag;
    pb.value.boolean_value = m.boolean;
    break;
  case Metric::Value::String:
    pb.which_value = brevanti_sparkplug_Payload_Metric_string_value_tag;
    if (!copy_text(pb.value.string_value, m.text))
      return false;
    break;
  }
  return true;
}

// The reverse of to_pb(). Integers widen without a sign: an int_value of 0xFFFFFFFF becomes
// 4294967295, not -1, so a reader of a signed data type has to narrow it itself.
Metric from_pb(const PbMetric& pb) {
  Metric m;
  if (pb.has_name)
    m.name = pb.name;
  m.has_alias = pb.has_alias;
  m.alias = pb.alias;
  m.has_timestamp = pb.has_timestamp;
  m.timestamp = pb.timestamp;
  m.datatype = pb.has_datatype ? pb.datatype : 0;
  switch (pb.which_value) {
  case brevanti_sparkplug_Payload_Metric_int_value_tag:
    m.value = Metric::Value::Int;
    m.integer = pb.value.int_value;
    break;
  case brevanti_sparkplug_Payload_Metric_long_value_tag:
    m.value = Metric::Value::Long;
    m.integer = pb.value.long_value;
    break;
  case brevanti_sparkplug_Payload_Metric_float_value_tag:
    m.value = Metric::Value::Float;
    m.real = pb.value.float_value;
    break;
  case brevanti_sparkplug_Payload_Metric_double_value_tag:
    m.value = Metric::Value::Double;
    m.real = pb.value.double_value;
    break;
  case brevanti_sparkplug_Payload_Metric_boolean_value_tag:
    m.value = Metric::Value::Boolean;
    m.boolean = pb.value.boolean_value;
    break;
  case brevanti_sparkplug_Payload_Metric_string_value_tag:
    m.value = Metric::Value::String;
    m.text = pb.value.string_value;
    break;
  default:
    break; // none, or bytes this host does not read
  }
  return m;
}

// For a callback field nanopb writes nothing on its own, so each metric needs its tag written
// here, followed by the length-prefixed submessage. Returning false ends the whole pb_encode().
bool encode_metrics(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto& metrics = *static_cast<const std::vector<Metric>*>(*arg);
  PbMetric pb;
  for (const Metric& m : metrics) {
    if (!to_pb(m, pb)) {
      PB_SET_ERROR(stream, "a metric's text is too long");
      return false;
    }
    if (!pb_encode_tag_for_field(stream, field) ||
        !pb_encode_submessage(stream, brevanti_sparkplug_Payload_Metric_fields, &pb))
      return false;
  }
  return true;
}

// nanopb calls this once for each metric it meets, with the tag already read and the stream
// limited to that metric's bytes, so pb_decode() stops at the metric's end.
bool decode_metric(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto& metrics = *static_cast<std::vector<Metric>*>(*arg);
  PbMetric pb = brevanti_sparkplug_Payload_Metric_init_zero;
  if (!pb_decode(stream, brevanti_sparkplug_Payload_Metric_fields, &pb))
    return false;
  metrics.push_back(from_pb(pb));
  return true;
}

bool append(pb_ostream_t* stream, const pb_byte_t* bytes, size_t count) {
  static_cast<std::string*>(stream->state)->append(reinterpret_cast<const char*>(bytes), count);
  return true;
}

} // namespace

std::string encode(const Payload& payload) {
  PbPayload pb = brevanti_sparkplug_Payload_init_zero;
  pb.has_timestamp = payload.has_timestamp;
  pb.timestamp = payload.timestamp;
  pb.has_seq = payload.has_seq;
  pb.seq = payload.seq;
  pb.metrics.funcs.encode = encode_metrics;
  // arg is a plain void pointer, hence the cast; encode_metrics() only reads the vector.
  pb.metrics.arg = const_cast<std::vector<Metric>*>(&payload.metrics);
  std::string bytes;
  // The stream hands its bytes to append(), which finds the string through state. SIZE_MAX sets no
  // limit on the size, and the count of bytes written starts at 0.
  pb_ostream_t stream = {append, &bytes, SIZE_MAX, 0, nullptr};
  if (!pb_encode(&stream, brevanti_sparkplug_Payload_fields, &pb))
    return {};
  return bytes;
}

bool decode(const std::string& bytes, Payload& payload, std::string& error) {
  // Cleared first because decode_metric() appends: a reused Payload would otherwise keep its old
  // metrics. When decoding fails midway, the metrics read before the failure stay in it.
  payload = Payload{};
  PbPayload pb = brevanti_sparkplug_Payload_init_zero;
  pb.metrics.funcs.decode = decode_metric;
  pb.metrics.arg = &payload.metrics;
  pb_istream_t stream =
      pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(bytes.data()), bytes.size());
  if (!pb_decode(&stream, brevanti_sparkplug_Payload_fields, &pb)) {
    error = std::string("not a Sparkplug B payload: ") + PB_GET_ERROR(&stream);
    return false;
  }
  payload.has_timestamp = pb.has_timestamp;
  payload.timestamp = pb.timestamp;
  payload.has_seq = pb.has_seq;
  payload.seq = pb.seq;
  return true;
}

} // namespace host::mqtt::sparkplug
