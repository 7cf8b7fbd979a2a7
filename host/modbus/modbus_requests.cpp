#include "modbus_requests.h"

#include <string.h>

#include "iec_values.h"
#include "plc_types.h"

namespace host::modbus {

namespace {

uint16_t word_at(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

Decision exception(int code) {
  Decision d;
  d.kind = Decision::Kind::Exception;
  d.exception = code;
  return d;
}

Decision close_connection() {
  Decision d;
  d.kind = Decision::Kind::Close;
  return d;
}

std::vector<uint8_t> bool_value(bool on) { return {static_cast<uint8_t>(on ? 1 : 0)}; }

} // namespace

RequestHandler::RequestHandler(const RegisterMap& map, WordOrder order) : map_(map), order_(order) {
  mapping_ = modbus_mapping_new(
      static_cast<int>(map.span(Table::Coils)), static_cast<int>(map.span(Table::DiscreteInputs)),
      static_cast<int>(map.span(Table::Registers)), static_cast<int>(map.span(Table::InputRegisters)));
}

RequestHandler::~RequestHandler() { modbus_mapping_free(mapping_); }

Decision RequestHandler::decide(const uint8_t* adu, int length, bool may_write, bool have_sample) const {
  // MBAP: transaction (2), protocol (2), length of what follows (2), unit (1).
  if (length < kHeaderLength + 1 || word_at(adu + 2) != 0 || word_at(adu + 4) != length - 6)
    return close_connection();
  const uint8_t* pdu = adu + kHeaderLength;
  const int pdu_length = length - kHeaderLength;
  const int function = pdu[0];
  // Codes from 128 up mark exception replies: a request with one is no
  // request, and its exception reply (function + 128) would not fit a byte.
  if (function == 0 || function >= 0x80)
    return close_connection();
  switch (function) {
  case MODBUS_FC_READ_COILS:
  case MODBUS_FC_READ_DISCRETE_INPUTS:
  case MODBUS_FC_READ_HOLDING_REGISTERS:
  case MODBUS_FC_READ_INPUT_REGISTERS:
    if (pdu_length != 5)
      return close_connection();
    return decide_read(function, pdu, have_sample);
  case MODBUS_FC_WRITE_SINGLE_COIL:
  case MODBUS_FC_WRITE_SINGLE_REGISTER:
  case MODBUS_FC_WRITE_MULTIPLE_COILS:
  case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
    return decide_write(function, pdu, pdu_length, may_write);
  default:
    return exception(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  }
}

// The same checks as libmodbus makes before its reply, made here so that
// every exception is counted and tested in one place.
Decision RequestHandler::decide_read(int function, const uint8_t* pdu, bool have_sample) const {
  const bool bits = function == MODBUS_FC_READ_COILS || function == MODBUS_FC_READ_DISCRETE_INPUTS;
  const uint32_t address = word_at(pdu + 1);
  const uint32_t count = word_at(pdu + 3);
  if (count < 1 || count > (bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS))
    return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  if (address + count > map_.span(RegisterMap::table_of_read(function)))
    return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  return have_sample ? Decision{} : exception(MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
}

int RequestHandler::check_write_range(Table table, uint32_t address, uint32_t count, bool may_write) const {
  if (address + count > map_.span(table))
    return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
  for (uint32_t a = address; a < address + count;) {
    const MapEntry* e = map_.at(table, a);
    // A gap, or a variable that begins before or ends after the range.
    if (!e || e->address != a || a + e->count > address + count)
      return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    if (e->read_only || !may_write)
      return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    a += e->count;
  }
  return 0;
}

Decision RequestHandler::decide_write(int function, const uint8_t* pdu, int pdu_length,
                                      bool may_write) const {
  if (pdu_length < 5)
    return close_connection();
  const uint32_t address = word_at(pdu + 1);
  Decision d;
  if (function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER) {
    if (pdu_length != 5)
      return close_connection();
    const uint16_t value = word_at(pdu + 3);
    const Table table = function == MODBUS_FC_WRITE_SINGLE_COIL ? Table::Coils : Table::Registers;
    if (const int refused = check_write_range(table, address, 1, may_write))
      return exception(refused);
    const MapEntry* e = map_.at(table, address);
    std::vector<uint8_t> bytes;
    if (table == Table::Coils) {
      if (value != 0xFF00 && value != 0x0000)
        return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
      bytes = bool_value(value == 0xFF00);
    } else if (!decode_registers(e->variable->code, &value, order_, bytes)) {
      return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    }
    d.writes.emplace_back(e->variable, std::move(bytes));
    return d;
  }
  // Functions 15 and 16: address, count, byte count, then the data.
  if (pdu_length < 6)
    return close_connection();
  const uint32_t count = word_at(pdu + 3);
  const uint32_t byte_count = pdu[5];
  if (pdu_length != 6 + static_cast<int>(byte_count))
    return close_connection();
  const uint8_t* data = pdu + 6;
  if (function == MODBUS_FC_WRITE_MULTIPLE_COILS) {
    if (count < 1 || count > MODBUS_MAX_WRITE_BITS || byte_count != (count + 7) / 8)
      return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    if (const int refused = check_write_range(Table::Coils, address, count, may_write))
      return exception(refused);
    for (uint32_t i = 0; i < count; ++i)
      d.writes.emplace_back(map_.at(Table::Coils, address + i)->variable,
                            bool_value((data[i / 8] >> (i % 8)) & 1));
    return d;
  }
  if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || byte_count != 2 * count)
    return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  if (const int refused = check_write_range(Table::Registers, address, count, may_write))
    return exception(refused);
  std::vector<uint16_t> words(count);
  for (uint32_t i = 0; i < count; ++i)
    words[i] = word_at(data + size_t{2} * i);
  for (uint32_t a = address; a < address + count;) {
    const MapEntry* e = map_.at(Table::Registers, a);
    std::vector<uint8_t> bytes;
    if (!decode_registers(e->variable->code, &words[a - address], order_, bytes))
      return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    d.writes.emplace_back(e->variable, std::move(bytes));
    a += e->count;
  }
  return d;
}

bool RequestHandler::fill(const Sample& sample) {
  if (!mapping_)
    return false;
  const size_t coils = map_.span(Table::Coils);
  const size_t registers = map_.span(Table::Registers);
  if (coils > 0) {
    memset(mapping_->tab_bits, 0, coils);
    memset(mapping_->tab_input_bits, 0, coils);
  }
  if (registers > 0) {
    memset(mapping_->tab_registers, 0, registers * sizeof(uint16_t));
    memset(mapping_->tab_input_registers, 0, registers * sizeof(uint16_t));
  }
  size_t found = 0;
  for (const SampleEntry& s : sample.entries) {
    const MapEntry* e = map_.of_row(s.variable->row);
    if (!e)
      continue;
    ++found;
    const uint8_t* value = &sample.bytes[s.offset];
    // An unlocated variable reads the same in the table of inputs.
    switch (e->table) {
    case Table::Coils:
      mapping_->tab_bits[e->address] = value[0] != 0;
      if (!e->located)
        mapping_->tab_input_bits[e->address] = value[0] != 0;
      break;
    case Table::DiscreteInputs:
      mapping_->tab_input_bits[e->address] = value[0] != 0;
      break;
    case Table::Registers:
      encode_registers(e->variable->code, value, s.size, order_, &mapping_->tab_registers[e->address]);
      if (!e->located)
        encode_registers(e->variable->code, value, s.size, order_,
                         &mapping_->tab_input_registers[e->address]);
      break;
    case Table::InputRegisters:
      encode_registers(e->variable->code, value, s.size, order_, &mapping_->tab_input_registers[e->address]);
      break;
    }
  }
  return found == map_.entries().size();
}

} // namespace host::modbus
