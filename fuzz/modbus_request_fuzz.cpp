// The Modbus server's request handling: a frame of any content, decided
// against a map of every elementary type, then answered by libmodbus into a
// socket pair from tables filled with a sample of any content. Oracles: the
// decision is one the server can act on (a known exception code, a read
// only inside the map's span), and every value a write would force has its
// type's size and encodes back to the words the frame carried.
#include <modbus.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "fuzz_support.h"
#include "iec_values.h"
#include "modbus/modbus_requests.h"
#include "plc_types.h"

using namespace host;
using namespace host::modbus;

namespace {

// One variable of every base type (and a reference and an output cell), in
// blocks as function-block instances would make them.
const char kVariables[] = "0 FLAG 15 -\n1 SMALL 2 -\n2 BYTE_IN 11 -\n3 COUNT 12 -\n4 INT_IN 3 -\n"
                          "5 FB.DOUBLE 0 -\n6 FB.REAL_IN 8 -\n7 FB.PRESET 10 -\n8 FB.Q 15 -\n"
                          "9 WIDE 5 -\n10 LONG_REAL 9 -\n11 TEXT 16 -\n12 DAY 17 -\n13 CLOCK 18 -\n"
                          "14 STAMP 19 -\n15 REF.FLAG 35 -\n16 REF.TIME 50 -\n17 TAIL 13 -\n";

struct Fixture {
  VariableList variables;
  std::vector<const Variable*> rows;
  Fixture() {
    std::istringstream in(kVariables);
    std::string error;
    if (!variables.parse(in, error))
      fuzz::fail("the fixture's variable list: " + error);
    for (const Variable& v : variables.all())
      rows.push_back(&v);
  }
};

// A sample of every row with values taken from the input.
Sample sample_from(fuzz::Input& input, const std::vector<const Variable*>& rows) {
  Sample sample;
  for (const Variable* v : rows) {
    std::vector<uint8_t> value = input.bytes(value_size(v->code));
    value.resize(value_size(v->code), 0);
    if (is_string_code(v->code)) {
      value[0] = static_cast<uint8_t>(value[0] % (STRING_CAPACITY + 1));
      value.resize(1 + value[0]);
    }
    sample.bytes.insert(sample.bytes.end(), value.begin(), value.end());
  }
  if (!decode_sample(rows, sample.bytes.data(), sample.bytes.size(), sample.entries))
    fuzz::fail("the generated sample does not decode");
  return sample;
}

uint16_t word_at(const std::vector<uint8_t>& adu, size_t at) {
  return static_cast<uint16_t>(adu[at] << 8 | adu[at + 1]);
}

void check_writes(const Decision& d, const std::vector<uint8_t>& adu, const RegisterMap& map,
                  WordOrder order) {
  for (const auto& [variable, value] : d.writes)
    if (value.size() != value_size(variable->code))
      fuzz::fail("a forced value of " + std::to_string(value.size()) + " bytes for " + variable->name);
  const int function = adu[kHeaderLength];
  if (function != MODBUS_FC_WRITE_SINGLE_REGISTER && function != MODBUS_FC_WRITE_MULTIPLE_REGISTERS)
    return;
  const size_t data = kHeaderLength + (function == MODBUS_FC_WRITE_SINGLE_REGISTER ? 3 : 6);
  size_t word = 0;
  for (const auto& [variable, value] : d.writes) {
    const MapEntry* e = map.of_row(variable->row);
    std::vector<uint16_t> words(e->count);
    encode_registers(variable->code, value.data(), value.size(), order, words.data());
    for (size_t i = 0; i < words.size(); ++i, ++word) {
      uint16_t mask = 0xFFFF;
      if (is_string_code(variable->code) && i > 0) {
        // Only the characters within the length belong to the value.
        const size_t first = 2 * (i - 1);
        mask = first + 1 < words[0] ? 0xFFFF : first < words[0] ? 0xFF00 : 0;
      }
      if ((words[i] & mask) != (word_at(adu, data + 2 * word) & mask))
        fuzz::fail("a forced value of " + variable->name + " does not encode to the words written");
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Fixture fixture;
  static RegisterMap map(fixture.variables);
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  const bool may_write = flags & 1;
  const bool have_sample = flags & 2;
  const WordOrder order = flags & 4 ? WordOrder::LittleEndian : WordOrder::BigEndian;
  const size_t adu_length = input.byte() % (MODBUS_TCP_MAX_ADU_LENGTH + 1);
  std::vector<uint8_t> adu = input.bytes(adu_length);
  const Sample sample = sample_from(input, fixture.rows);

  RequestHandler handler(map, order);
  if (!handler.fill(sample))
    fuzz::fail("a sample of every row is not complete");
  const Decision d = handler.decide(adu.data(), static_cast<int>(adu.size()), may_write, have_sample);
  if (d.kind == Decision::Kind::Close)
    return 0;
  if (d.kind == Decision::Kind::Exception) {
    if (d.exception < 1 || d.exception > 3) {
      if (d.exception != MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY)
        fuzz::fail("exception " + std::to_string(d.exception));
    }
    if (!d.writes.empty())
      fuzz::fail("an exception with forces");
  } else {
    check_writes(d, adu, map, order);
    if (!may_write && !d.writes.empty())
      fuzz::fail("forces from a client that may not write");
  }

  // libmodbus answers from the tables, as the server's client thread does.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
    fuzz::fail("socketpair");
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
  modbus_set_socket(ctx, pair[0]);
  const int sent = d.kind == Decision::Kind::Exception
                       ? modbus_reply_exception(ctx, adu.data(), static_cast<unsigned>(d.exception))
                       : modbus_reply(ctx, adu.data(), static_cast<int>(adu.size()), handler.mapping());
  uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH + 1];
  const ssize_t got = sent > 0 ? read(pair[1], reply, sizeof reply) : 0;
  if (sent > 0 && (got < kHeaderLength + 2 || reply[kHeaderLength] == 0))
    fuzz::fail("a reply of " + std::to_string(got) + " bytes");
  // libmodbus answers a request it finds wrong with an exception of its own:
  // after our checks it never should.
  if (d.kind == Decision::Kind::Reply && got > kHeaderLength && (reply[kHeaderLength] & 0x80))
    fuzz::fail("libmodbus refused a request the server accepted: exception " +
               std::to_string(reply[kHeaderLength + 1]));
  modbus_close(ctx);
  modbus_free(ctx);
  close(pair[1]);
  return 0;
}
