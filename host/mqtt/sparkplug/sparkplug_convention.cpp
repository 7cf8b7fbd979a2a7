/*
 * Translates between the program's variables and Sparkplug B messages. Outgoing updates become
 * metrics through sparkplug_value() and are encoded into one payload per call; incoming commands
 * are decoded, matched to a variable by name or alias, turned into an IEC literal and handed to
 * the shared command interface. Two counters tie the messages together: one links a will to its
 * birth, the other numbers births and data. For each connection will() must therefore run before
 * births(), and births() before values().
 */
#include "sparkplug_convention.h"

#include <stdio.h>
#include <string.h>

#include <chrono>

#include "iec_values.h"
#include "le_bytes.h"
#include "plc_types.h"

namespace host::mqtt {

namespace {

using sparkplug::Metric;

constexpr const char* kRebirth = "Node Control/Rebirth";
constexpr const char* kBdSeq = "bdSeq";

uint64_t now_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// A buffer of any other size than TimeSpec's gives 0 rather than a partial read. Fractions of a
// millisecond are cut off.
int64_t timespec_ms(const uint8_t* bytes, size_t size) {
  TimeSpec t{0, 0};
  if (size == sizeof t)
    memcpy(&t, bytes, sizeof t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

uint64_t update_ms(const ValueUpdate& u) {
  return static_cast<uint64_t>(static_cast<int64_t>(u.time.tv_sec) * 1000 + u.time.tv_nsec / 1000000);
}

Metric long_metric(const char* name, uint64_t value) {
  Metric m;
  m.name = name;
  m.datatype = sparkplug::UInt64;
  m.value = Metric::Value::Long;
  m.integer = value;
  return m;
}

// The value of a TIME, DATE, TOD or DT given in milliseconds, as the
// library's TimeSpec.
std::vector<uint8_t> timespec_bytes(int64_t ms) {
  int64_t seconds = ms / 1000, rest = ms % 1000;
  // Division truncates toward zero, so a negative time leaves a negative remainder. Borrowing one
  // second keeps the nanoseconds in 0 to 999999999: -1500 ms gives -1 and -500, then -2 s and
  // 500000000 ns.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  const TimeSpec t{static_cast<int32_t>(seconds), static_cast<int32_t>(rest * 1000000)};
  std::vector<uint8_t> bytes(sizeof t);
  memcpy(bytes.data(), &t, sizeof t);
  return bytes;
}

bool is_signed(uint32_t base) {
  return base == TC_SINT || base == TC_INT || base == TC_DINT || base == TC_LINT;
}

} // namespace

// Only the remainder by 20 selects the type, so codes that differ by a multiple of 20 map alike. A
// new base type needs its own case here, otherwise it is sent as DateTime.
uint32_t sparkplug_type(uint32_t code) {
  switch (code % 20) {
  case TC_SINT:
    return sparkplug::Int8;
  case TC_INT:
    return sparkplug::Int16;
  case TC_DINT:
    return sparkplug::Int32;
  case TC_LINT:
  case TC_TIME:
  case TC_TOD:
    return sparkplug::Int64;
  case TC_USINT:
  case TC_BYTE:
    return sparkplug::UInt8;
  case TC_UINT:
  case TC_WORD:
    return sparkplug::UInt16;
  case TC_UDINT:
  case TC_DWORD:
    return sparkplug::UInt32;
  case TC_ULINT:
  case TC_LWORD:
    return sparkplug::UInt64;
  case TC_REAL:
    return sparkplug::Float;
  case TC_LREAL:
    return sparkplug::Double;
  case TC_BOOL:
    return sparkplug::Boolean;
  case TC_STRING:
    return sparkplug::String;
  default: // DATE, DT
    return sparkplug::DateTime;
  }
}

Metric sparkplug_value(uint32_t code, const uint8_t* bytes, size_t size) {
  Metric m;
  m.datatype = sparkplug_type(code);
  const uint32_t base = code % 20;
  switch (m.datatype) {
  case sparkplug::Int8:
  case sparkplug::Int16:
  case sparkplug::Int32:
    m.value = Metric::Value::Int;
    // The sign is extended to 32 bits only, and the upper half of the integer stays clear: a SINT
    // byte 0xFF becomes 0xFFFFFFFF. literal_of() undoes this with its cast to int32_t.
    m.integer = static_cast<uint32_t>(static_cast<int32_t>(sign_extend(load_le(bytes, size), size)));
    break;
  case sparkplug::UInt8:
  case sparkplug::UInt16:
  case sparkplug::UInt32:
    m.value = Metric::Value::Int;
    m.integer = load_le(bytes, size);
    break;
  case sparkplug::Int64:
  case sparkplug::UInt64:
  case sparkplug::DateTime:
    m.value = Metric::Value::Long;
    // The four time types are stored as a TimeSpec, so they are converted to milliseconds; LINT,
    // ULINT and LWORD go out with their bits unchanged.
    m.integer = base == TC_TIME || base == TC_TOD || base == TC_DATE || base == TC_DT
                    ? static_cast<uint64_t>(timespec_ms(bytes, size))
                    : load_le(bytes, size);
    break;
  case sparkplug::Float:
  case sparkplug::Double:
    m.value = m.datatype == sparkplug::Float ? Metric::Value::Float : Metric::Value::Double;
    numeric_value(code, bytes, size, m.real);
    break;
  case sparkplug::Boolean:
    m.value = Metric::Value::Boolean;
    m.boolean = size > 0 && bytes[0] != 0;
    break;
  default: // String: a length byte, then the characters
    m.value = Metric::Value::String;
    // The length byte is capped by what the buffer holds: with size 10 and a length byte of 200, 9
    // characters are taken.
    if (size > 0)
      m.text = utf8_text(
          std::string_view(reinterpret_cast<const char*>(bytes + 1), std::min<size_t>(bytes[0], size - 1)));
    break;
  }
  return m;
}

bool literal_of(const Metric& metric, uint32_t code, std::string& literal, std::string& error) {
  const uint32_t base = code % 20;
  const bool times = base == TC_TIME || base == TC_DATE || base == TC_TOD || base == TC_DT;
  char text[64];
  switch (metric.value) {
  case Metric::Value::None:
    error = "the metric has no value";
    return false;
  case Metric::Value::Boolean:
    literal = metric.boolean ? "TRUE" : "FALSE";
    return true;
  case Metric::Value::String:
    literal = metric.text;
    return true;
  case Metric::Value::Float:
  case Metric::Value::Double:
    // 17 significant digits are enough for a double to survive the trip through text unchanged.
    snprintf(text, sizeof text, "%.17g", metric.real);
    literal = text;
    return true;
  case Metric::Value::Int:
  case Metric::Value::Long:
    break;
  }
  // Integers: signed where the metric's type or the variable's is.
  const bool int32 = metric.value == Metric::Value::Int;
  // A metric's own data type decides the sign. When it has none (0), as in messages that rely on
  // the alias, the variable's type decides. An Int holding 0xFFFFFFFF is thus -1 for an Int8
  // metric and 4294967295 for a UInt32 one.
  const bool signed_metric = metric.datatype == sparkplug::Int8 || metric.datatype == sparkplug::Int16 ||
                             metric.datatype == sparkplug::Int32 || metric.datatype == sparkplug::Int64 ||
                             metric.datatype == sparkplug::DateTime ||
                             (metric.datatype == 0 && (is_signed(base) || times));
  const int64_t value =
      int32 ? (signed_metric ? static_cast<int32_t>(metric.integer) : static_cast<int64_t>(metric.integer))
            : static_cast<int64_t>(metric.integer);
  if (times) {
    const std::vector<uint8_t> bytes = timespec_bytes(value);
    literal = format_literal(base, bytes.data(), bytes.size());
    return true;
  }
  // An unsigned 32-bit value fits in int64_t and prints correctly from there. An unsigned 64-bit
  // one must be printed from the raw integer, or values above INT64_MAX would come out negative.
  if (signed_metric || int32)
    literal = std::to_string(value);
  else
    literal = std::to_string(metric.integer);
  return true;
}

SparkplugConvention::SparkplugConvention(const std::string& group, const std::string& node,
                                         const Commands& commands, Output& output)
    : nbirth_("spBv1.0/" + group + "/NBIRTH/" + node), ndata_("spBv1.0/" + group + "/NDATA/" + node),
      ndeath_("spBv1.0/" + group + "/NDEATH/" + node), ncmd_("spBv1.0/" + group + "/NCMD/" + node),
      commands_(commands), output_(output) {}

// Serves both the will and the goodbye, so either names the birth it ends through the current
// bdseq_. It leaves seq_ untouched.
Message SparkplugConvention::death() const {
  sparkplug::Payload payload;
  payload.metrics.push_back(long_metric(kBdSeq, bdseq_));
  Message m{ndeath_, sparkplug::encode(payload), false, Message::Kind::Birth};
  m.qos = 1;
  return m;
}

// Advances the counter, so call it once per connection attempt, before that connection's births().
// The first call keeps 0; after 255 comes 0 again.
Message SparkplugConvention::will() {
  // Each connection's will has the next bdSeq; its NBIRTH carries the same.
  if (connected_once_)
    bdseq_ = (bdseq_ + 1) % 256;
  connected_once_ = true;
  return death();
}

uint64_t SparkplugConvention::next_seq() {
  const uint64_t seq = seq_;
  seq_ = (seq_ + 1) % 256;
  return seq;
}

std::vector<Message> SparkplugConvention::births(const std::vector<ValueUpdate>& all) {
  // Restarting here gives the NBIRTH 0 and the next NDATA 1, also when a rebirth happens within
  // the same connection.
  seq_ = 0;
  sparkplug::Payload payload;
  payload.has_timestamp = true;
  payload.timestamp = now_ms();
  payload.has_seq = true;
  payload.seq = next_seq();
  payload.metrics.push_back(long_metric(kBdSeq, bdseq_));
  Metric rebirth;
  rebirth.name = kRebirth;
  rebirth.datatype = sparkplug::Boolean;
  rebirth.value = Metric::Value::Boolean;
  payload.metrics.push_back(rebirth);
  for (const ValueUpdate& u : all) {
    Metric m = sparkplug_value(u.variable->code, u.bytes.data(), u.bytes.size());
    m.name = u.variable->name;
    m.has_alias = true;
    // The offset keeps alias 0 unused, which command() relies on when it maps an alias back to a
    // row. values() must compute it the same way, since its metrics carry no name.
    m.alias = u.variable->row + 1;
    m.has_timestamp = true;
    m.timestamp = update_ms(u);
    payload.metrics.push_back(std::move(m));
  }
  // The explicit QoS 0 replaces the client's --mqtt-qos. Being a Birth, a copy still queued at the
  // next OutgoingQueue::rebirth() is discarded.
  return {{nbirth_, sparkplug::encode(payload), false, Message::Kind::Birth, 0}};
}

std::vector<Message> SparkplugConvention::values(const std::vector<ValueUpdate>& changed) {
  // Returning before next_seq() means an empty change list uses up no number; a receiver would
  // take the gap for a lost message.
  if (changed.empty())
    return {};
  sparkplug::Payload payload;
  payload.has_timestamp = true;
  payload.timestamp = now_ms();
  payload.has_seq = true;
  payload.seq = next_seq();
  for (const ValueUpdate& u : changed) {
    Metric m = sparkplug_value(u.variable->code, u.bytes.data(), u.bytes.size());
    m.datatype = 0; // known from the NBIRTH by the alias
    m.has_alias = true;
    m.alias = u.variable->row + 1;
    m.has_timestamp = true;
    m.timestamp = update_ms(u);
    payload.metrics.push_back(std::move(m));
  }
  // The Value kind lets a later birth supersede this message while it is still queued.
  return {{ndata_, sparkplug::encode(payload), false, Message::Kind::Value, 0}};
}

// Handles each metric on its own: one that fails is reported and the loop goes on, so earlier
// writes stay in force. Nothing is returned for publishing; the caller learns of a rebirth request
// through the flag, which is only ever set here, never cleared.
std::vector<Message> SparkplugConvention::command(const std::string& topic, const std::string& bytes,
                                                  bool& rebirth) {
  if (topic != ncmd_)
    return {};
  sparkplug::Payload payload;
  std::string error;
  if (!sparkplug::decode(bytes, payload, error)) {
    output_.warning("mqtt: NCMD: " + error);
    return {};
  }
  for (const Metric& m : payload.metrics) {
    if (m.name == kRebirth) {
      rebirth = rebirth || (m.value == Metric::Value::Boolean && m.boolean);
      continue;
    }
    const Variable* v = m.name.empty() ? nullptr : commands_.find(m.name);
    // The alias is tried when the name is missing or unknown. The bounds keep the subtraction from
    // wrapping and the row within 32 bits: alias 1 is row 0, alias 0 is refused.
    if (!v && m.has_alias && m.alias > 0 && m.alias <= UINT32_MAX)
      v = commands_.find_row(static_cast<uint32_t>(m.alias - 1));
    const std::string shown = m.name.empty() ? "alias " + std::to_string(m.alias) : utf8_text(m.name);
    if (!v) {
      output_.warning("mqtt: NCMD " + shown + ": no such variable");
      continue;
    }
    std::string literal;
    if (!literal_of(m, v->code, literal, error)) {
      output_.warning("mqtt: NCMD " + v->name + ": " + error);
      continue;
    }
    // The write goes by the variable's own name even if the metric gave only an alias.
    const Json answer = commands_.set(v->name, literal);
    if (answer.contains("error"))
      output_.warning("mqtt: NCMD " + v->name + ": " + answer["error"].get<std::string>());
  }
  return {};
}

} // namespace host::mqtt
