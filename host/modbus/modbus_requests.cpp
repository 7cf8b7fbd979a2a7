/*
 * Judges one Modbus TCP frame at a time and returns a Decision; it sends nothing and forces
 * nothing itself. decide tests the header, then hands the PDU to the read, write or identification
 * branch, where the first failed test settles the outcome. fill copies a sample into the libmodbus
 * tables from which ordinary replies are built, and its result is what the caller passes to decide
 * as have_sample. The handler refers to a RegisterMap it does not own, so the map must outlive it.
 * Because fill rewrites the tables, threads need a handler each.
 */
#include "modbus_requests.h"

#include <string.h>

#include <algorithm>

#include "iec_values.h"
#include "plc_types.h"

namespace host::modbus {

namespace {

// Modbus sends the high byte first: 0x12 0x34 becomes 0x1234. Two bytes are read unchecked, so
// callers test the length beforehand.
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

constexpr int kEncapsulatedInterface = 0x2B;
constexpr uint8_t kReadDeviceIdentification = 0x0E;

// The longest object value a reply carries: the PDU less its 7 bytes before
// the objects and the object's id and length.
constexpr size_t kMostValue = kMostPdu - 7 - 2;

// Read Device ID codes.
enum : uint8_t { kBasicStream = 1, kRegularStream = 2, kExtendedStream = 3, kOneObject = 4 };

// The objects held, by id (0 to 6), empty where there is none.
std::vector<std::string> identity_objects(const DeviceIdentity& id) {
  return {id.vendor, id.product_code, id.revision, "", id.product_name, id.model_name, id.application_name};
}

} // namespace

// The tables are sized by the map's spans, so a map address indexes them directly. If the
// allocation fails, mapping_ is null and fill reports false.
RequestHandler::RequestHandler(const RegisterMap& map, WordOrder order, int unit, DeviceIdentity identity)
    : map_(map), order_(order), unit_(unit), identity_(std::move(identity)) {
  mapping_ = modbus_mapping_new(
      static_cast<int>(map.span(Table::Coils)), static_cast<int>(map.span(Table::DiscreteInputs)),
      static_cast<int>(map.span(Table::Registers)), static_cast<int>(map.span(Table::InputRegisters)));
}

// modbus_mapping_free accepts null, and the class cannot be copied, so the tables are freed once.
RequestHandler::~RequestHandler() { modbus_mapping_free(mapping_); }

// The least length, 8, is tested first, so the header and the function code can be read. The
// length field counts from the unit identifier on, hence the 6: a read request of 12 bytes must
// say 6. What cannot be parsed closes the connection, while what parses but is not allowed gets an
// exception.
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
  if (unit_ != kAnyUnit && adu[6] != unit_)
    return exception(MODBUS_EXCEPTION_GATEWAY_TARGET);
  switch (function) {
  case MODBUS_FC_READ_COILS:
  case MODBUS_FC_READ_DISCRETE_INPUTS:
  case MODBUS_FC_READ_HOLDING_REGISTERS:
  case MODBUS_FC_READ_INPUT_REGISTERS:
    // Function code, address and count make 1 + 2 + 2 bytes.
    if (pdu_length != 5)
      return close_connection();
    return decide_read(function, pdu, have_sample);
  case MODBUS_FC_WRITE_SINGLE_COIL:
  case MODBUS_FC_WRITE_SINGLE_REGISTER:
  case MODBUS_FC_WRITE_MULTIPLE_COILS:
  case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
    return decide_write(function, pdu, pdu_length, may_write);
  case kEncapsulatedInterface:
    // The length is tested before the second byte is read. Other types of encapsulated request get
    // exception 01.
    if (pdu_length >= 2 && pdu[1] == kReadDeviceIdentification)
      return device_identification(pdu, pdu_length);
    return exception(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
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
  // The sum is taken in 32 bits, so address 65535 with count 2 gives 65537 and is refused instead
  // of wrapping to 1.
  if (address + count > map_.span(RegisterMap::table_of_read(function)))
    return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  // A default Decision is a Reply. The sample is considered last, so a bad count or address is
  // reported as such even before there are values.
  return have_sample ? Decision{} : exception(MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
}

// Walks the range one variable at a time and requires each to start where the previous one ended.
// With a variable of two registers at 10, a write of 10 to 11 passes; a write of 11 alone fails
// because the entry starts at 10, and one of 10 alone fails because 12 lies past the end, 11. The
// step relies on every entry's count being at least 1.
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
    // The range is one address, so a variable of several registers is refused here. That is why
    // one word is enough for decode_registers below. The address is judged before the value: a
    // request wrong in both gets 02.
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
  // The byte count must account for the whole rest of the PDU, so the data loops below stay inside
  // the frame.
  if (pdu_length != 6 + static_cast<int>(byte_count))
    return close_connection();
  const uint8_t* data = pdu + 6;
  if (function == MODBUS_FC_WRITE_MULTIPLE_COILS) {
    // The byte count is rounded up to whole bytes: 10 coils need (10 + 7) / 8 = 2.
    if (count < 1 || count > MODBUS_MAX_WRITE_BITS || byte_count != (count + 7) / 8)
      return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    if (const int refused = check_write_range(Table::Coils, address, count, may_write))
      return exception(refused);
    // Coils are packed from the lowest bit up: the tenth, i = 9, is bit 1 of byte 1. The lookup
    // cannot give null, since check_write_range has found an entry for the whole range.
    for (uint32_t i = 0; i < count; ++i)
      d.writes.emplace_back(map_.at(Table::Coils, address + i)->variable,
                            bool_value((data[i / 8] >> (i % 8)) & 1));
    return d;
  }
  if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || byte_count != 2 * count)
    return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  if (const int refused = check_write_range(Table::Registers, address, count, may_write))
    return exception(refused);
  // The bytes of each register are put in host order here; the order of the registers within a
  // value is left to decode_registers.
  std::vector<uint16_t> words(count);
  for (uint32_t i = 0; i < count; ++i)
    words[i] = word_at(data + size_t{2} * i);
  // The same walk as in check_write_range, so each entry exists and its words lie inside the
  // vector. For a write of 100 to 102, a variable of two registers at 100 takes words 0 and 1, and
  // the one at 102 takes word 2. If a value fails to decode, the writes gathered so far are
  // dropped with d.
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

Decision RequestHandler::device_identification(const uint8_t* pdu, int pdu_length) const {
  // The request is exactly 2B 0E, the read code and an object id.
  if (pdu_length != 4)
    return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  const uint8_t code = pdu[2];
  const uint8_t first = pdu[3];
  if (code < kBasicStream || code > kOneObject)
    return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  const std::vector<std::string> objects = identity_objects(identity_);
  // The size is tested first because the id comes from the request and may be as high as 255.
  const auto held = [&objects](size_t id) { return id < objects.size() && !objects[id].empty(); };
  // Reply: 2B 0E code conformity more-follows next-object count, then the
  // objects as id, length, value.
  Decision d;
  d.kind = Decision::Kind::Answer;
  // The last three bytes are filled in later: index 4 is the more-follows mark, 5 the next object
  // and 6 the number of objects, which add raises.
  d.answer = {kEncapsulatedInterface, kReadDeviceIdentification, code, kDeviceIdConformity, 0, 0, 0};
  const auto add = [&d, &objects](size_t id) {
    const std::string& value = objects[id];
    // Cut to 253 - 9 = 244 bytes, so a first object fits: 7 + 2 + 244 = 253. Every reply of a
    // stream thus carries at least one object, and a client that follows the next-object id makes
    // progress.
    const size_t length = std::min(value.size(), kMostValue);
    if (d.answer.size() + 2 + length > static_cast<size_t>(kMostPdu))
      return false;
    d.answer.push_back(static_cast<uint8_t>(id));
    d.answer.push_back(static_cast<uint8_t>(length));
    d.answer.insert(d.answer.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
    ++d.answer[6];
    return true;
  };
  if (code == kOneObject) {
    if (!held(first))
      return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    add(first);
    return d;
  }
  // A basic stream ends at object 2, the others at the last id, 6.
  const size_t last = code == kBasicStream ? 2 : objects.size() - 1;
  // A basic stream asked to start at 4 begins at 0, as does any stream asked to start at the empty
  // object 3.
  size_t id = held(first) && first <= last ? first : 0;
  for (; id <= last; ++id) {
    if (!held(id))
      continue;
    if (!add(id)) {
      d.answer[4] = 0xFF; // more follows, from this object on
      d.answer[5] = static_cast<uint8_t>(id);
      break;
    }
  }
  return d;
}

bool RequestHandler::fill(const Sample& sample) {
  // Without tables no sample counts as complete, so reads are answered as busy.
  if (!mapping_)
    return false;
  const size_t coils = map_.span(Table::Coils);
  const size_t registers = map_.span(Table::Registers);
  // libmodbus leaves the pointer of an empty table null, which memset must not get. Clearing first
  // makes gaps and missing rows read 0 instead of a value from an earlier sample. One span serves
  // both tables of a pair, which counts on the map giving them the same size.
  if (coils > 0) {
    memset(mapping_->tab_bits, 0, coils);
    memset(mapping_->tab_input_bits, 0, coils);
  }
  if (registers > 0) {
    memset(mapping_->tab_registers, 0, registers * sizeof(uint16_t));
    memset(mapping_->tab_input_registers, 0, registers * sizeof(uint16_t));
  }
  size_t found = 0;
  // A sample may hold rows that are not mapped; they are skipped and not counted.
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
  // Compares counts, not rows, and so relies on a sample holding a row no more than once.
  return found == map_.entries().size();
}

} // namespace host::modbus
