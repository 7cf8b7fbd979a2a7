// The Modbus register map, its value encoding and the decisions on requests,
// without sockets: the map is built from the build's own variable list.
#include <string.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "iec_values.h"
#include "modbus/modbus_map.h"
#include "modbus/modbus_requests.h"
#include "plc_types.h"
#include "value_bytes.h"

using namespace host;
using namespace host::modbus;

namespace {

// EXPECT_TRUE and not ASSERT_TRUE, because gtest's fatal assertions need a function that returns
// void. A failed load is reported with its error text and the list is returned all the same.
VariableList config0_variables() {
  VariableList list;
  std::string error;
  EXPECT_TRUE(list.load(HOST_VARS, error)) << error;
  return list;
}

// The name leads to a row through the list and the row to an entry through the map, so both must
// come from the same variables. The result of find() is dereferenced at once: the name has to be
// in the list.
const MapEntry& entry_of(const RegisterMap& map, const VariableList& list, const char* name) {
  const MapEntry* e = map.of_row(list.find(name)->row);
  EXPECT_NE(e, nullptr) << name;
  return *e;
}

// Blocks begin at multiples of 16 and are counted apart for coils and registers: HOLD_TIMER starts
// at coil 32 but at register 16. Within a block the addresses follow each other by size: PT takes
// registers 16 and 17, ET 18 and 19, so STATE lies at 20.
TEST(ModbusMap, Config0AddressesFollowTheTableInBlocks) {
  const VariableList list = config0_variables();
  const RegisterMap map(list);
  struct Case {
    const char* name;
    Table table;
    uint16_t address, count;
  } cases[] = {
      {"OPEN_REQUEST", Table::Coils, 0, 1},          {"OPEN_LIMIT_NC", Table::Coils, 4, 1},
      {"CLOSED_LIMIT_NC", Table::Coils, 5, 1},       {"MOTOR_OPEN", Table::Coils, 10, 1},
      {"MOTOR_CLOSE", Table::Coils, 11, 1},          {"VALUE_IN", Table::Registers, 0, 1},
      {"HOLD_TIMER.EN", Table::Coils, 32, 1},        {"HOLD_TIMER.PT", Table::Registers, 16, 2},
      {"HOLD_TIMER.STATE", Table::Registers, 20, 1}, {"START_EDGE.EN", Table::Coils, 48, 1},
      {"VALUE_COPY", Table::Registers, 32, 1},
  };
  for (const Case& c : cases) {
    const MapEntry& e = entry_of(map, list, c.name);
    EXPECT_EQ(e.table, c.table) << c.name;
    EXPECT_EQ(e.address, c.address) << c.name;
    EXPECT_EQ(e.count, c.count) << c.name;
  }
  EXPECT_EQ(map.entries().size(), list.all().size());
  // A span runs to the end of a block, not to the last variable: VALUE_COPY fills only register
  // 32, yet the span is 48. The request tests below rely on both numbers as the limits for reads.
  EXPECT_EQ(map.span(Table::Coils), 64u);
  EXPECT_EQ(map.span(Table::Registers), 48u);
  // Every address of an entry leads back to it; nothing overlaps.
  for (const MapEntry& e : map.entries())
    for (uint32_t a = e.address; a < e.address + e.count; ++a)
      EXPECT_EQ(map.at(e.table, a), &e) << e.variable->name;
  // at() gives null both for a hole inside the span (20) and for the first address past it (64).
  EXPECT_EQ(map.at(Table::Coils, 20), nullptr); // the gap after the program's own BOOLs
  EXPECT_EQ(map.at(Table::Coils, 64), nullptr);
}

// A2 and B2 join the first block behind A and B and use up its spare addresses, so FB.X, FB.T and
// C stay where they were. Only the rows shift (FB.X goes from 2 to 4), which is why each map is
// searched with its own list.
TEST(ModbusMap, AVariableAddedToABlockMovesNoOtherBlock) {
  std::istringstream before("0 A 15 -\n1 B 12 -\n2 FB.X 15 -\n3 FB.T 10 -\n4 C 13 -\n");
  std::istringstream after("0 A 15 -\n1 A2 15 -\n2 B 12 -\n3 B2 9 -\n4 FB.X 15 -\n5 FB.T 10 -\n6 C 13 -\n");
  VariableList old_list, new_list;
  std::string error;
  ASSERT_TRUE(old_list.parse(before, error)) << error;
  ASSERT_TRUE(new_list.parse(after, error)) << error;
  const RegisterMap old_map(old_list), new_map(new_list);
  for (const char* name : {"A", "B", "FB.X", "FB.T", "C"}) {
    const MapEntry& was = entry_of(old_map, old_list, name);
    const MapEntry& is = entry_of(new_map, new_list, name);
    EXPECT_EQ(was.address, is.address) << name;
  }
  EXPECT_EQ(entry_of(new_map, new_list, "FB.X").address, kBlockSize);
  EXPECT_EQ(entry_of(new_map, new_list, "B2").address, 1u); // LREAL after B, four registers
  EXPECT_EQ(entry_of(new_map, new_list, "B2").count, 4u);
}

// Sampled bytes are little-endian while registers carry the high word first. Each row is therefore
// checked both ways: encoding must give the registers, and decoding those must give back exactly
// the same bytes.
TEST(ModbusValues, EncodedHighWordFirstAndBack) {
  // memcpy takes the bit patterns, as reading a float through an integer pointer is undefined.
  // 1.5f is 0x3FC00000, hence the words 0x3FC0 and 0; -2.25 is 0xC002 followed by zeros.
  float real = 1.5f;
  uint32_t real_bits;
  memcpy(&real_bits, &real, 4);
  double lreal = -2.25;
  uint64_t lreal_bits;
  memcpy(&lreal_bits, &lreal, 8);
  // TIME and TOD travel as 32-bit milliseconds, DATE as seconds. One hour is 3 600 000 ms or
  // 0x0036EE80, one day 86 400 s or 0x00015180, and -1500 ms is 0xFFFFFA24 in two's complement.
  struct Case {
    uint32_t code;
    std::vector<uint8_t> value;
    std::vector<uint16_t> registers; // big-endian words
  } cases[] = {
      {TC_WORD, le(0xBEEF, 2), {0xBEEF}},
      {TC_INT, le(0xFFFE, 2), {0xFFFE}},
      {TC_SINT, le(0xFB, 1), {0xFFFB}}, // -5, sign-extended
      {TC_USINT, le(200, 1), {200}},
      {TC_DINT, le(0x12345678, 4), {0x1234, 0x5678}},
      {TC_REAL, le(real_bits, 4), {0x3FC0, 0x0000}},
      {TC_LREAL, le(lreal_bits, 8), {0xC002, 0x0000, 0x0000, 0x0000}},
      {TC_ULINT, le(0x0102030405060708, 8), {0x0102, 0x0304, 0x0506, 0x0708}},
      {TC_TIME, timespec_bytes(10, 0), {0, 10000}},
      {TC_TIME, timespec_bytes(-1, -500000000), {0xFFFF, 0xFA24}}, // -1500 ms
      {TC_TOD + TC_REF_BASE, timespec_bytes(3600, 0), {0x0036, 0xEE80}},
      {TC_DATE, timespec_bytes(86400, 0), {0x0001, 0x5180}},
  };
  for (const Case& c : cases) {
    // encode_registers is not told how long the output is, so the buffer must hold
    // register_count(code) words before the call.
    std::vector<uint16_t> out(register_count(c.code));
    ASSERT_EQ(out.size(), c.registers.size()) << c.code;
    encode_registers(c.code, c.value.data(), c.value.size(), WordOrder::BigEndian, out.data());
    EXPECT_EQ(out, c.registers) << "code " << c.code;
    std::vector<uint8_t> back;
    ASSERT_TRUE(decode_registers(c.code, c.registers.data(), WordOrder::BigEndian, back)) << c.code;
    // For -1500 ms this also fixes the form of a negative time: -1 s and -500 000 000 ns, both
    // parts negative, and not -2 s with a positive remainder.
    EXPECT_EQ(back, c.value) << "code " << c.code;
    // The other word order is the same words reversed.
    encode_registers(c.code, c.value.data(), c.value.size(), WordOrder::LittleEndian, out.data());
    // Only the words change places, not the bytes within them: 0x12345678 becomes 0x5678, 0x1234.
    // Values of one register are the same in both orders.
    EXPECT_EQ(std::vector<uint16_t>(out.rbegin(), out.rend()), c.registers) << "code " << c.code;
  }
}

// 64 registers are one for the length and 63 for the characters, two in each, the first in the
// high byte. That makes room for 126 characters, so a decoded value has 127 bytes with its length
// byte.
TEST(ModbusValues, StringIsLengthThenTwoCharactersPerRegister) {
  const std::vector<uint8_t> sampled{3, 'a', 'b', 'c'};
  std::vector<uint16_t> out(register_count(TC_STRING));
  ASSERT_EQ(out.size(), 64u);
  encode_registers(TC_STRING, sampled.data(), sampled.size(), WordOrder::BigEndian, out.data());
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 'a' << 8 | 'b');
  EXPECT_EQ(out[2], 'c' << 8);
  EXPECT_EQ(out[3], 0);
  // The low byte of this register is the fourth character, but the length says three. Decoding
  // must put 0 there, as the fifth byte compared below shows.
  out[2] |= 'z'; // a character past the length is not part of the value
  std::vector<uint8_t> value;
  ASSERT_TRUE(decode_registers(TC_STRING, out.data(), WordOrder::BigEndian, value));
  ASSERT_EQ(value.size(), 127u);
  EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + 5),
            (std::vector<uint8_t>{3, 'a', 'b', 'c', 0}));
}

TEST(ModbusValues, OutOfRangeIsRefusedAndBeyondRangeReadsAsTheMark) {
  // Each row is just outside its type: 128 and -129 (0xFF7F) for SINT, 256 for USINT, a TOD of
  // exactly 24 hours, a DATE that is not a whole day, a STRING length of 127 where 126 is the
  // most. 0x80000000 is no TIME because that pattern is the mark for a value beyond the range.
  struct Case {
    uint32_t code;
    std::vector<uint16_t> registers;
  } refused[] = {
      {TC_SINT, {128}},       {TC_SINT, {0xFF7F}},        {TC_USINT, {256}},          {TC_BYTE, {0x8000}},
      {TC_TIME, {0x8000, 0}}, {TC_TOD, {0xFFFF, 0xFFFF}}, {TC_TOD, {0x0526, 0x5C00}}, // 86 400 000 ms
      {TC_DATE, {0, 1}},      {TC_STRING, {127}},
  };
  for (const Case& c : refused) {
    // decode_registers reads as many words as the type has, so short rows are filled up with
    // zeros. The STRING row gives only its length word out of 64.
    std::vector<uint16_t> words(register_count(c.code), 0);
    std::copy(c.registers.begin(), c.registers.end(), words.begin());
    std::vector<uint8_t> value;
    EXPECT_FALSE(decode_registers(c.code, words.data(), WordOrder::BigEndian, value))
        << "code " << c.code << " first word " << c.registers[0];
  }
  // The clock's TIME (seconds since 1970) is beyond the pair's range.
  const std::vector<uint8_t> clock = timespec_bytes(1700000000, 0);
  uint16_t out[2];
  // 1 700 000 000 s are 1.7e12 ms, far more than 32 bits hold. The pair then reads 0x8000, 0 and
  // not a wrapped number that would look like a real time.
  encode_registers(TC_TIME, clock.data(), clock.size(), WordOrder::BigEndian, out);
  EXPECT_EQ(out[0], 0x8000);
  EXPECT_EQ(out[1], 0);
  // The largest TIME the pair holds still reads as itself.
  const std::vector<uint8_t> largest = timespec_bytes(2147483, 647000000);
  // 2 147 483 s and 647 ms are 2 147 483 647 ms, or 0x7FFFFFFF: the limit itself is still inside
  // the range.
  encode_registers(TC_TIME, largest.data(), largest.size(), WordOrder::BigEndian, out);
  EXPECT_EQ(out[0], 0x7FFF);
  EXPECT_EQ(out[1], 0xFFFF);
}

// A program with located variables: each at its IEC address in its own
// table, the others in blocks after the highest located address of their kind.
const char kLocatedList[] = "0 FLAG 15 -\n"
                            "1 LAMP 15 - %QX1.0\n"
                            "2 START 15 - %IX0.2\n"
                            "3 LEVEL 3 - %IW4\n"
                            "4 OUT 3 - %QW2\n"
                            "5 MARK 0 - %MW7\n"
                            "6 WIDE 0 - %ID0\n"
                            "7 NOT_A_BIT 3 - %QX0.1\n"
                            "8 BIT 15 - %QX3\n";

TEST(ModbusMap, LocatedVariablesLieAtTheirIecAddresses) {
  std::istringstream in(kLocatedList);
  VariableList list;
  std::string error;
  ASSERT_TRUE(list.parse(in, error)) << error;
  // Located variables must be settled before the blocks are laid out: FLAG is the first row of the
  // list, yet its address depends on LAMP, which comes later.
  const RegisterMap map(list);
  // `located` is false also for variables that name an address which is not used. WIDE and
  // NOT_A_BIT (a word type at a bit address) go to the block instead: MARK ends at register 8, so
  // the block starts at 16, WIDE takes 16 and 17 and NOT_A_BIT 18.
  struct Case {
    const char* name;
    Table table;
    uint16_t address, count;
    bool located;
  } cases[] = {
      {"LAMP", Table::Coils, 8, 1, true},           // %QX1.0: 8 * 1 + 0
      {"BIT", Table::Coils, 3, 1, true},            // %QX3: a bare bit number
      {"START", Table::DiscreteInputs, 2, 1, true}, // %IX0.2
      {"LEVEL", Table::InputRegisters, 4, 1, true},
      {"OUT", Table::Registers, 2, 1, true},
      {"MARK", Table::Registers, 7, 2, true},   // %MW7, a DINT: 7 and 8
      {"FLAG", Table::Coils, 16, 1, false},     // after bit 8, 4 free, next 16
      {"WIDE", Table::Registers, 16, 2, false}, // %ID is not served by address
      {"NOT_A_BIT", Table::Registers, 18, 1, false},
  };
  for (const Case& c : cases) {
    const MapEntry& e = entry_of(map, list, c.name);
    EXPECT_EQ(e.table, c.table) << c.name;
    EXPECT_EQ(e.address, c.address) << c.name;
    EXPECT_EQ(e.count, c.count) << c.name;
    EXPECT_EQ(e.located, c.located) << c.name;
  }
  // An input is in its own table only; an unlocated variable reads in both.
  EXPECT_EQ(map.at(Table::Coils, 2), nullptr);
  EXPECT_EQ(map.at(Table::DiscreteInputs, 2)->variable->name, "START");
  // Coil 8 is LAMP, an output with its own address. It does not show up among the discrete inputs,
  // although FLAG at 16, which has no address, does.
  EXPECT_EQ(map.at(Table::DiscreteInputs, 8), nullptr);
  // The entry found here is the one filed under Coils, so the table of an entry can differ from
  // the table it was looked up in.
  EXPECT_EQ(map.at(Table::DiscreteInputs, 16)->variable->name, "FLAG");
  EXPECT_EQ(map.at(Table::Registers, 4), nullptr);
  EXPECT_EQ(map.at(Table::InputRegisters, 4)->variable->name, "LEVEL");
  EXPECT_EQ(map.at(Table::InputRegisters, 2), nullptr);
  EXPECT_EQ(map.at(Table::InputRegisters, 16)->variable->name, "WIDE");
  EXPECT_EQ(map.span(Table::Coils), 32u);
  // The only located input is at 2, but the unlocated block at 16 can be read here too, so this
  // span reaches as far as that of the coils.
  EXPECT_EQ(map.span(Table::DiscreteInputs), 32u);
  const std::string text = format_map(map, false);
  // START is listed as read-only without any call to mark_read_only: an input location is enough.
  EXPECT_TRUE(std::regex_search(text, std::regex("discrete input +2 +2 +START %IX0.2 +BOOL +read-only")))
      << text;
}

// ---- Requests ----------------------------------------------------------------------

std::vector<uint8_t> frame(const std::vector<uint8_t>& pdu, int length_adjust = 0, uint16_t protocol = 0) {
  // The length field of a Modbus TCP header counts the unit identifier and the PDU, hence the + 1:
  // a PDU of 5 bytes gives 6. `length_adjust` falsifies only the field, the frame keeps its real
  // size.
  const int length = static_cast<int>(pdu.size()) + 1 + length_adjust;
  // Seven header bytes: transaction, protocol, length, unit. The unit is at index 6, where a later
  // test overwrites it.
  std::vector<uint8_t> adu{0x12,
                           0x34,
                           static_cast<uint8_t>(protocol >> 8),
                           static_cast<uint8_t>(protocol),
                           static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length),
                           1};
  for (uint8_t byte : pdu)
    adu.push_back(byte);
  return adu;
}

// `second` is the count for the read functions 1 to 4 and the value for the single writes 5 and 6;
// the five PDU bytes are laid out alike.
std::vector<uint8_t> request(uint8_t function, uint16_t address, uint16_t second) {
  return frame({function, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second)});
}

// Function 0x10 carries the number of registers and then the number of bytes. The latter has one
// byte, so `words` may hold at most 127 entries before it overflows.
std::vector<uint8_t> write_registers(uint16_t address, const std::vector<uint16_t>& words) {
  std::vector<uint8_t> pdu{0x10, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           0,    static_cast<uint8_t>(words.size()), static_cast<uint8_t>(2 * words.size())};
  for (uint16_t w : words) {
    pdu.push_back(static_cast<uint8_t>(w >> 8));
    pdu.push_back(static_cast<uint8_t>(w));
  }
  return frame(pdu);
}

class ModbusRequests : public ::testing::Test {
protected:
  ModbusRequests() : list_(config0_variables()), map_(list_) {
    // Gives the tests one variable that can be read but not written: register 32.
    map_.mark_read_only(*list_.find("VALUE_COPY"));
  }

  // A new handler for each call, so no decision can depend on an earlier request.
  Decision decide(const std::vector<uint8_t>& adu, bool may_write = true) {
    RequestHandler handler(map_, WordOrder::BigEndian);
    return handler.decide(adu.data(), static_cast<int>(adu.size()), may_write, true);
  }

  // map_ is built from list_, and members are initialised in the order of their declaration: list_
  // has to stay first.
  VariableList list_;
  RegisterMap map_;
};

// Two kinds of refusal. A frame whose header or size does not add up closes the connection; a
// well-formed request that cannot be served gets an exception: 1 for the function, 2 for the
// address, 3 for a value or count.
TEST_F(ModbusRequests, RefusalsAndTheirExceptions) {
  using Kind = Decision::Kind;
  // Reads may cross gaps, writes may not: 40 registers from 0 are answered, but a write to coil 20
  // or to coils 19 and 20 is refused. A byte count of 3 for two registers matches its frame and is
  // exception 3; a count of 4 with only 3 bytes present breaks the frame and closes.
  struct Case {
    const char* what;
    std::vector<uint8_t> adu;
    Kind kind;
    int exception;
    // The default lets most rows leave it out. Where it is false, a write to a coil that exists
    // gets the same exception 2 as one to an address without a variable.
    bool may_write = true;
  } cases[] = {
      {"read 40 registers", request(3, 0, 40), Kind::Reply, 0},
      {"read the last coil", request(1, 63, 1), Kind::Reply, 0},
      {"read past the coils", request(1, 63, 2), Kind::Exception, 2},
      {"read past the registers", request(4, 100, 1), Kind::Exception, 2},
      {"read no coils", request(2, 0, 0), Kind::Exception, 3},
      {"read 126 registers", request(3, 0, 126), Kind::Exception, 3},
      {"unknown function", frame({0x64, 1, 2, 3}), Kind::Exception, 1},
      {"an encapsulated interface other than 14", frame({0x2B, 0x0D, 0x01, 0x00}), Kind::Exception, 1},
      {"device identification code 0", frame({0x2B, 0x0E, 0x00, 0x00}), Kind::Exception, 3},
      {"device identification too long", frame({0x2B, 0x0E, 0x01, 0x00, 0x00}), Kind::Exception, 3},
      {"device identification of an object not held", frame({0x2B, 0x0E, 0x04, 0x03}), Kind::Exception, 2},
      {"an exception's code as a request", frame({0x83, 0, 0, 0, 1}), Kind::Close, 0},
      {"function 0", frame({0x00}), Kind::Close, 0},
      {"length field too long", frame({3, 0, 0, 0, 1}, 1), Kind::Close, 0},
      {"length field too short", frame({3, 0, 0, 0, 1}, -1), Kind::Close, 0},
      {"protocol not 0", frame({3, 0, 0, 0, 1}, 0, 1), Kind::Close, 0},
      {"truncated read", frame({3, 0, 0}), Kind::Close, 0},
      {"coil neither on nor off", request(5, 0, 0x1234), Kind::Exception, 3},
      {"coil in a gap", request(5, 20, 0xFF00), Kind::Exception, 2},
      {"half of a TIME", request(6, 16, 5), Kind::Exception, 2},
      {"TIME beyond its range", write_registers(16, {0x8000, 0}), Kind::Exception, 3},
      {"SINT beyond its range", request(6, 20, 300), Kind::Exception, 3},
      {"a read-only variable", request(6, 32, 1), Kind::Exception, 2},
      {"a client that may not write", request(5, 0, 0xFF00), Kind::Exception, 2, false},
      {"byte count not twice the count", frame({0x10, 0, 16, 0, 2, 3, 0, 0, 0}), Kind::Exception, 3},
      {"byte count beyond the frame", frame({0x10, 0, 16, 0, 2, 4, 0, 0, 0}), Kind::Close, 0},
      {"coils over a gap", frame({0x0F, 0, 19, 0, 2, 1, 3}), Kind::Exception, 2},
  };
  for (const Case& c : cases) {
    const Decision d = decide(c.adu, c.may_write);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.exception, c.exception) << c.what;
    // Holds for every row, the two successful reads included: neither a refusal nor a read may
    // hand writes to the caller.
    EXPECT_TRUE(d.writes.empty()) << c.what;
  }
}

TEST_F(ModbusRequests, DeviceIdentificationStreamsItsObjects) {
  // The six strings become the objects 0, 1, 2, 4, 5 and 6 in this order. Object 3 is not held,
  // which the cases below use as the missing one.
  DeviceIdentity id{"Vendor", "code", "1.2.3", "Product", "Model", "app.so"};
  RequestHandler handler(map_, WordOrder::BigEndian, kAnyUnit, id);
  const auto answer = [&handler](std::vector<uint8_t> pdu) {
    const std::vector<uint8_t> adu = frame(pdu);
    const Decision d = handler.decide(adu.data(), static_cast<int>(adu.size()), true, true);
    EXPECT_EQ(d.kind, Decision::Kind::Answer);
    return d.answer;
  };
  // 2B 0E code conformity more next count, then id length value.
  const std::vector<uint8_t> basic = answer({0x2B, 0x0E, 1, 0});
  // Seven header bytes, then the objects. The tests below index the same layout: 4 is the
  // more-follows flag, 5 the next object, 6 the count, 7 the first object's id and 8 its length.
  const std::vector<uint8_t> expected = {0x2B, 0x0E, 1, 0x82, 0,   0,   3,   0, 6, 'V', 'e', 'n', 'd', 'o',
                                         'r',  1,    4, 'c',  'o', 'd', 'e', 2, 5, '1', '.', '2', '.', '3'};
  EXPECT_EQ(basic, expected);
  const std::vector<uint8_t> regular = answer({0x2B, 0x0E, 2, 0});
  EXPECT_EQ(regular[6], 6); // 0, 1, 2, 4, 5, 6: no VendorUrl
  // A stream from an object not held starts at 0; from one held, there.
  EXPECT_EQ(answer({0x2B, 0x0E, 2, 3}), regular);
  // Object 5 is held but lies outside the basic category, which ends at 2, so for this code it
  // counts as missing and the stream starts at 0.
  EXPECT_EQ(answer({0x2B, 0x0E, 1, 5}), basic);
  const std::vector<uint8_t> from_model = answer({0x2B, 0x0E, 3, 5});
  ASSERT_GE(from_model.size(), 9u);
  EXPECT_EQ(from_model[6], 2);
  EXPECT_EQ(from_model[7], 5);
  // Code 4 asks for a single object and not for a stream: the count is 1 and only object 4
  // follows.
  const std::vector<uint8_t> one = answer({0x2B, 0x0E, 4, 4});
  EXPECT_EQ(std::vector<uint8_t>(one.begin() + 6, one.end()),
            (std::vector<uint8_t>{1, 4, 7, 'P', 'r', 'o', 'd', 'u', 'c', 't'}));

  // Long objects: what does not fit comes in the next answer, each cut to a reply.
  DeviceIdentity long_id{"V", "C", "R", std::string(200, 'p'), std::string(300, 'm'), "a"};
  RequestHandler long_handler(map_, WordOrder::BigEndian, kAnyUnit, long_id);
  const std::vector<uint8_t> adu = frame({0x2B, 0x0E, 2, 0});
  // The header and the three short objects take 16 bytes, the product name 202 more: 218 of the
  // 253 a PDU may have. The model name does not fit in the rest and is left whole for the next
  // answer.
  const Decision first = long_handler.decide(adu.data(), static_cast<int>(adu.size()), true, true);
  ASSERT_EQ(first.kind, Decision::Kind::Answer);
  EXPECT_LE(first.answer.size(), 253u);
  EXPECT_EQ(first.answer[4], 0xFF); // more follows
  EXPECT_EQ(first.answer[5], 5);    // from the model name on
  EXPECT_EQ(first.answer[6], 4);
  const std::vector<uint8_t> next_adu = frame({0x2B, 0x0E, 2, 5});
  // The client goes on by sending the next object's id from the first answer; the handler needs no
  // memory of where the stream stopped.
  const Decision next = long_handler.decide(next_adu.data(), static_cast<int>(next_adu.size()), true, true);
  EXPECT_EQ(next.answer.size(), 253u);
  EXPECT_EQ(next.answer[4], 0xFF);
  EXPECT_EQ(next.answer[5], 6);
  // 253 less 7 header bytes and 2 for id and length leaves 244. The other 56 characters are not
  // sent later, since the next object is already 6.
  EXPECT_EQ(next.answer[8], 244); // cut to what one reply carries
}

// Without a unit argument the handler answers any identifier. With 5 it refuses the others, 0 and
// 255 included, with exception 0x0B and does not close the connection.
TEST_F(ModbusRequests, OneUnitIdentifierOrAny) {
  RequestHandler any(map_, WordOrder::BigEndian);
  RequestHandler five(map_, WordOrder::BigEndian, 5);
  for (const uint8_t unit : {0, 1, 5, 255}) {
    std::vector<uint8_t> adu = request(3, 0, 1);
    adu[6] = unit;
    const int length = static_cast<int>(adu.size());
    EXPECT_EQ(any.decide(adu.data(), length, true, true).kind, Decision::Kind::Reply) << int(unit);
    const Decision d = five.decide(adu.data(), length, true, true);
    EXPECT_EQ(d.kind, unit == 5 ? Decision::Kind::Reply : Decision::Kind::Exception) << int(unit);
    EXPECT_EQ(d.exception, unit == 5 ? 0 : 0x0B) << int(unit);
  }
}

// A decision only lists the writes, as pairs of variable and value bytes in the order of their
// addresses; it is up to the caller to carry them out.
TEST_F(ModbusRequests, WritesForceWholeVariables) {
  const Decision coil = decide(request(5, 0, 0xFF00));
  ASSERT_EQ(coil.kind, Decision::Kind::Reply);
  ASSERT_EQ(coil.writes.size(), 1u);
  EXPECT_EQ(coil.writes[0].first->name, "OPEN_REQUEST");
  EXPECT_EQ(coil.writes[0].second, std::vector<uint8_t>{1});

  // Coils 4 and 5 (the limits) off and on: bit 0 of the first byte is coil 4.
  const Decision coils = decide(frame({0x0F, 0, 4, 0, 2, 1, 0b10}));
  ASSERT_EQ(coils.writes.size(), 2u);
  EXPECT_EQ(coils.writes[0].first->name, "OPEN_LIMIT_NC");
  EXPECT_EQ(coils.writes[0].second, std::vector<uint8_t>{0});
  EXPECT_EQ(coils.writes[1].second, std::vector<uint8_t>{1});

  // PT := 2500 ms and ET := 0, one request over both.
  const Decision times = decide(write_registers(16, {0, 2500, 0, 0}));
  ASSERT_EQ(times.kind, Decision::Kind::Reply);
  ASSERT_EQ(times.writes.size(), 2u);
  EXPECT_EQ(times.writes[0].first->name, "HOLD_TIMER.PT");
  EXPECT_EQ(times.writes[0].second, timespec_bytes(2, 500000000));
  EXPECT_EQ(times.writes[1].first->name, "HOLD_TIMER.ET");

  // One value out of range refuses the whole request.
  const Decision mixed = decide(write_registers(16, {0, 2500, 0x8000, 0}));
  EXPECT_EQ(mixed.kind, Decision::Kind::Exception);
  EXPECT_TRUE(mixed.writes.empty());
}

TEST_F(ModbusRequests, RepliesComeFromOneSample) {
  RequestHandler handler(map_, WordOrder::BigEndian);
  std::vector<const Variable*> rows;
  for (const char* name : {"OPEN_LIMIT_NC", "MOTOR_OPEN", "HOLD_TIMER.PT"})
    rows.push_back(list_.find(name));
  Sample sample;
  // The values lie one after another without padding, in the order of `rows`: a byte for each
  // BOOL, then the time. decode_sample divides them by the size of each variable, so both orders
  // must agree.
  sample.bytes = {1, 1};
  const std::vector<uint8_t> pt = timespec_bytes(10, 0);
  sample.bytes.insert(sample.bytes.end(), pt.begin(), pt.end());
  ASSERT_TRUE(decode_sample(rows, sample.bytes.data(), sample.bytes.size(), sample.entries));
  EXPECT_FALSE(handler.fill(sample)); // three of the 40 variables: not complete
  // Taken once and used again after later calls of fill(), which therefore has to update the same
  // tables in place.
  const modbus_mapping_t* m = handler.mapping();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->tab_bits[4], 1);
  EXPECT_EQ(m->tab_bits[10], 1);
  EXPECT_EQ(m->tab_bits[5], 0); // not in the sample
  EXPECT_EQ(m->tab_input_bits[10], 1);
  // PT starts at register 16 with its high word, so 10 000 ms appear in 17. Having no located
  // address, it is copied to the input registers as well.
  EXPECT_EQ(m->tab_registers[17], 10000);
  EXPECT_EQ(m->tab_input_registers[17], 10000);
  // A sample of every row is complete.
  std::vector<const Variable*> all;
  Sample every;
  for (const Variable& v : list_.all()) {
    all.push_back(&v);
    // Adds as many zero bytes as the variable's type takes, so the buffer ends up with exactly the
    // size that decode_sample expects for all rows.
    every.bytes.resize(every.bytes.size() + value_size(v.code), 0);
  }
  ASSERT_TRUE(decode_sample(all, every.bytes.data(), every.bytes.size(), every.entries));
  EXPECT_TRUE(handler.fill(every));
  // A later sample without the rows clears them: nothing stale is left.
  handler.fill(Sample{});
  EXPECT_EQ(m->tab_bits[10], 0);
  EXPECT_EQ(m->tab_registers[17], 0);
}

// Functions 2 and 4 look in the input tables, the writes 5 and 6 in coils and holding registers.
// Number 2 is thus START for a read with function 2 and no variable at all for a write with
// function 5.
TEST(ModbusMap, LocatedInputsAreReadByTheirFunctionAndNeverWritten) {
  std::istringstream in(kLocatedList);
  VariableList list;
  std::string error;
  ASSERT_TRUE(list.parse(in, error)) << error;
  const RegisterMap map(list);
  RequestHandler handler(map, WordOrder::BigEndian);
  const auto decide = [&](const std::vector<uint8_t>& adu) {
    return handler.decide(adu.data(), static_cast<int>(adu.size()), true, true);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> adu;
    Decision::Kind kind;
    const char* written; // the variable a write forces
  } cases[] = {
      {"read the discrete input %IX0.2", request(2, 2, 1), Decision::Kind::Reply, nullptr},
      {"read the input register %IW4", request(4, 4, 1), Decision::Kind::Reply, nullptr},
      {"write the coil %QX1.0", request(5, 8, 0xFF00), Decision::Kind::Reply, "LAMP"},
      {"write the register %QW2", request(6, 2, 7), Decision::Kind::Reply, "OUT"},
      {"write a coil where only %IX0.2 lies", request(5, 2, 0xFF00), Decision::Kind::Exception, nullptr},
      {"write a register where only %IW4 lies", request(6, 4, 1), Decision::Kind::Exception, nullptr},
  };
  for (const Case& c : cases) {
    const Decision d = decide(c.adu);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    // `written` is null for reads and refusals; only accepted writes have a variable to compare.
    if (c.written) {
      ASSERT_EQ(d.writes.size(), 1u) << c.what;
      EXPECT_EQ(d.writes[0].first->name, c.written) << c.what;
    }
  }

  // Each table gets its own values from a sample: START is no coil.
  std::vector<const Variable*> rows{list.find("LAMP"), list.find("START"), list.find("LEVEL"),
                                    list.find("FLAG")};
  Sample sample;
  // In the order of `rows`: LAMP, START, LEVEL with its low byte first (0x1234), FLAG.
  sample.bytes = {1, 1, 0x34, 0x12, 1};
  ASSERT_TRUE(decode_sample(rows, sample.bytes.data(), sample.bytes.size(), sample.entries));
  handler.fill(sample);
  const modbus_mapping_t* m = handler.mapping();
  EXPECT_EQ(m->tab_bits[8], 1);
  // Each located value is in one table and leaves the same number in the other at 0, while FLAG at
  // 16 must appear in both.
  EXPECT_EQ(m->tab_input_bits[8], 0);
  EXPECT_EQ(m->tab_input_bits[2], 1);
  EXPECT_EQ(m->tab_bits[2], 0);
  EXPECT_EQ(m->tab_input_registers[4], 0x1234);
  EXPECT_EQ(m->tab_registers[4], 0);
  EXPECT_EQ(m->tab_bits[16], 1);
  EXPECT_EQ(m->tab_input_bits[16], 1);
}

} // namespace
