/*
 * Lays the variables out over four address tables, converts values between their stored bytes and
 * 16-bit registers, and prints the layout as text. The RegisterMap constructor places located
 * variables first, then fills blocks with the others, and last builds per-address and per-row
 * indexes holding positions in entries_. Lookups by address or row go through those indexes, so
 * they need no search. encode_registers and decode_registers are free functions that depend on the
 * type code and word order alone, not on a map. Entries point into the variable list, which must
 * outlive the map.
 */
#include "modbus_map.h"

#include <string.h>

#include <algorithm>

#include "iec_values.h"
#include "le_bytes.h"
#include "plc_types.h"

namespace host::modbus {

namespace {

// Exclusive upper bound for a TOD: 86399999 ms is accepted, 86400000 is refused.
constexpr int64_t kMillisecondsPerDay = 86400000;

// Codes that differ by a multiple of 20 fold onto one elementary type, so 25 is handled like 5.
// TC_NONE and above fold too, which is why register_count and the map's constructor test for them
// separately.
uint32_t base_code(uint32_t code) { return code % 20; }

uint16_t round_up_block(uint32_t address) {
  return static_cast<uint16_t>((address + kBlockSize - 1) / kBlockSize * kBlockSize);
}

// The rows of one function-block instance share the name before the last '.'.
std::string block_of(const std::string& name) {
  // The last dot decides, so "A.B.C" belongs to block "A.B". A name without a dot gives the empty
  // block name, which all such rows share.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// Lowest byte first, whatever the host's byte order: bits 0x1234 with size 2 give 34 12. Bits
// above `size` bytes are dropped, so range checks belong before the call.
void store_le(std::vector<uint8_t>& value, uint64_t bits, size_t size) {
  value.assign(size, 0);
  for (size_t i = 0; i < size; ++i)
    value[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// `words` registers from the low bits of `bits` in the chosen word order.
void put_words(uint64_t bits, uint16_t words, WordOrder order, uint16_t* out) {
  for (uint16_t i = 0; i < words; ++i) {
    const uint16_t word = static_cast<uint16_t>(bits >> (16 * i)); // i-th word from the low end
    // With 0x12345678 in two words, BigEndian puts 0x1234 in out[0] and 0x5678 in out[1];
    // LittleEndian swaps them. The bytes within a word are not affected.
    out[order == WordOrder::BigEndian ? words - 1 - i : i] = word;
  }
}

// Inverse of put_words for the same order. The result has 64 bits, so `words` must not exceed 4.
uint64_t get_words(const uint16_t* in, uint16_t words, WordOrder order) {
  uint64_t bits = 0;
  for (uint16_t i = 0; i < words; ++i)
    bits |= static_cast<uint64_t>(in[order == WordOrder::BigEndian ? words - 1 - i : i]) << (16 * i);
  return bits;
}

TimeSpec load_timespec(const uint8_t* value, size_t size) {
  TimeSpec t{0, 0};
  // A value shorter than the struct is not read at all and counts as zero time. Copying with
  // memcpy also spares `value` any alignment requirement.
  if (size >= sizeof t)
    memcpy(&t, value, sizeof t);
  return t;
}

void store_timespec(std::vector<uint8_t>& value, int64_t seconds, int64_t nanoseconds) {
  const TimeSpec t{static_cast<int32_t>(seconds), static_cast<int32_t>(nanoseconds)};
  value.assign(sizeof t, 0);
  memcpy(value.data(), &t, sizeof t);
}

// Whole milliseconds, truncated toward zero; beyond the pair's range the mark.
int32_t milliseconds_of(const TimeSpec& t) {
  // The sum is taken in 64 bits, so no 32-bit second count overflows. Both fields carry the sign:
  // -1 s and -500000000 ns give -1500 ms.
  const int64_t ms = static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  // INT32_MIN itself is excluded from the valid results because it is the mark; the lowest real
  // value is -2147483647.
  return ms > INT32_MAX || ms <= INT32_MIN ? kTimeBeyondRange : static_cast<int32_t>(ms);
}

void encode_string(const uint8_t* value, size_t size, uint16_t* out) {
  // The length byte is capped by the bytes really present after it and by the capacity, so neither
  // a short buffer nor a large length byte leads to a read past `value`. An empty buffer encodes
  // as an empty string.
  const size_t length = size > 0 ? std::min<size_t>({value[0], size - 1, STRING_CAPACITY}) : 0;
  out[0] = static_cast<uint16_t>(length);
  // All character registers are written, with zeros past the length, so nothing old stays in
  // `out`. "ABC" becomes 3, 0x4142, 0x4300, then zeros.
  for (size_t i = 0; i < (STRING_CAPACITY + 1) / 2; ++i) {
    const uint8_t high = 2 * i < length ? value[1 + 2 * i] : 0;
    const uint8_t low = 2 * i + 1 < length ? value[2 + 2 * i] : 0;
    out[1 + i] = static_cast<uint16_t>(high << 8 | low);
  }
}

bool decode_string(const uint16_t* in, std::vector<uint8_t>& value) {
  // Checked before `value` is touched and before the length is narrowed to a byte; a length of 256
  // would otherwise turn into 0.
  if (in[0] > STRING_CAPACITY)
    return false;
  value.assign(1 + STRING_CAPACITY, 0);
  value[0] = static_cast<uint8_t>(in[0]);
  // Characters past the length stay zero, as a forced STRING wants them.
  for (size_t i = 0; i < in[0]; ++i)
    value[1 + i] = static_cast<uint8_t>(i % 2 == 0 ? in[1 + i / 2] >> 8 : in[1 + i / 2]);
  return true;
}

} // namespace

uint16_t register_count(uint32_t code) {
  if (code >= TC_NONE)
    return 0;
  switch (base_code(code)) {
  case TC_BOOL:
    return 0;
  case TC_STRING:
    // One register for the length plus the characters in pairs, an odd last one taking a whole
    // register: 1 + 127 / 2 = 64 for 126 characters.
    return 1 + (STRING_CAPACITY + 1) / 2;
  case TC_TIME:
  case TC_TOD:
  case TC_DATE:
  case TC_DT:
    return 2;
  default:
    // Rounding up gives the one-byte types a full register.
    return static_cast<uint16_t>((value_size(code) + 1) / 2);
  }
}

// `address` is written only on success, but `table` may already be changed when false is returned,
// so a caller must use neither after a failure.
bool located_address(const Variable& variable, Table& table, uint32_t& address) {
  const std::string& at = variable.location;
  // The shortest usable location has four characters: the leading sign, area, size and one digit.
  if (at.size() < 4)
    return false;
  const char area = at[1];
  const char size = at[2];
  const bool is_bool = base_code(variable.code) == TC_BOOL;
  if (size == 'X' && is_bool && (area == 'I' || area == 'Q'))
    table = area == 'I' ? Table::DiscreteInputs : Table::Coils;
  else if (size == 'W' && !is_bool && variable.code < TC_NONE && (area == 'I' || area == 'Q' || area == 'M'))
    table = area == 'I' ? Table::InputRegisters : Table::Registers;
  else
    return false;
  // The numbers after the size: "a.b" for a bit in byte a, else one number.
  const std::string numbers = at.substr(3);
  const size_t dot = numbers.find('.');
  // A second dot is refused. The limit of 11 characters keeps the digits far below what overflows
  // 64 bits, so stoull does not throw for range and the multiplication by 8 below cannot wrap.
  if (numbers.empty() || numbers.find('.', dot == std::string::npos ? 0 : dot + 1) != std::string::npos ||
      numbers.size() > 11)
    return false;
  uint64_t value = 0;
  if (dot == std::string::npos) {
    value = std::stoull(numbers);
  } else {
    // Only bits take the dotted form, and both sides of the dot need a number, since stoull throws
    // on an empty string.
    if (size != 'X' || dot == 0 || dot + 1 == numbers.size())
      return false;
    const uint64_t bit = std::stoull(numbers.substr(dot + 1));
    if (bit > 7)
      return false;
    // "%QX1.3" gives 8 * 1 + 3 = 11, the same coil as "%QX11".
    value = 8 * std::stoull(numbers.substr(0, dot)) + bit;
  }
  const uint32_t count = size == 'X' ? 1 : register_count(variable.code);
  // The whole variable must fit, not just its first word: at 65535 a one-register variable is
  // accepted and a two-register one is refused.
  if (value + count > 0x10000)
    return false;
  address = static_cast<uint32_t>(value);
  return true;
}

RegisterMap::RegisterMap(const VariableList& variables) {
  struct Cursor {
    uint32_t next = 0;
    // Tells an unused cursor from one whose block name is empty. Without it, a first block with a
    // name would count as a change of block and start at 16 instead of 0.
    bool any = false;
    std::string block;
  } coils, registers;
  // Located variables first, at their addresses; the others' blocks begin
  // after the highest located address of their kind.
  uint32_t located_bits_end = 0;
  // Each end covers both tables of its kind, %IX with %QX and %IW with %QW and %MW, because an
  // unlocated variable shows up in both and must clear the located ones in each.
  uint32_t located_words_end = 0;
  std::vector<const Variable*> unlocated;
  for (const Variable& v : variables.all()) {
    // Skipped rows get no entry, so of_row returns null for them. They also don't interrupt a
    // block.
    if (v.code >= TC_NONE)
      continue;
    Table table = Table::Coils;
    uint32_t address = 0;
    if (!located_address(v, table, address)) {
      unlocated.push_back(&v);
      continue;
    }
    MapEntry entry;
    entry.variable = &v;
    entry.table = table;
    entry.address = static_cast<uint16_t>(address);
    entry.count = base_code(v.code) == TC_BOOL ? 1 : register_count(v.code);
    entry.located = true;
    uint32_t& end = base_code(v.code) == TC_BOOL ? located_bits_end : located_words_end;
    // Located variables come in list order, not address order, hence the maximum.
    end = std::max(end, address + entry.count);
    entries_.push_back(entry);
  }
  // With the last located bit at 11 the end is 12, and 12 + 4 rounds to 16, where the first block
  // starts. Without located bits the blocks start at 0.
  if (located_bits_end > 0)
    coils.next = round_up_block(located_bits_end + kMinimumFree);
  if (located_words_end > 0)
    registers.next = round_up_block(located_words_end + kMinimumFree);
  for (const Variable* variable : unlocated) {
    const Variable& v = *variable;
    const bool is_bool = base_code(v.code) == TC_BOOL;
    Cursor& cursor = is_bool ? coils : registers;
    const std::string block = block_of(v.name);
    // Only the previous block of the same kind is compared, so a name that returns after another
    // block opens a new one. If a block ends at 12, the next starts at 16; if it ends at 13, only
    // 3 addresses would be free and the next starts at 32.
    if (cursor.any && block != cursor.block)
      cursor.next = round_up_block(cursor.next + kMinimumFree);
    cursor.any = true;
    cursor.block = block;
    MapEntry entry;
    entry.variable = &v;
    entry.table = is_bool ? Table::Coils : Table::Registers;
    // The cast can drop a bit when the cursor stands at 0x10000, but the check below leaves the
    // loop before such an entry is stored.
    entry.address = static_cast<uint16_t>(cursor.next);
    entry.count = is_bool ? 1 : register_count(v.code);
    if (cursor.next + entry.count > 0x10000)
      break; // the 16-bit address space is full; what follows stays unmapped
    cursor.next += entry.count;
    entries_.push_back(entry);
  }
  // Each table's span: to the end of its last block, at least past the
  // located addresses of its kind (the unlocated coils read as discrete
  // inputs too, so both bit tables span the same, as both word tables do).
  const auto span_of = [](const Cursor& cursor, uint32_t located_end) -> uint32_t {
    const uint32_t end = cursor.any ? cursor.next : located_end;
    return end == 0 ? 0 : std::min<uint32_t>(round_up_block(end + kMinimumFree), 0x10000);
  };
  coil_index_.assign(span_of(coils, located_bits_end), -1);
  input_bit_index_.assign(coil_index_.size(), -1);
  register_index_.assign(span_of(registers, located_words_end), -1);
  input_register_index_.assign(register_index_.size(), -1);
  // Runs once entries_ is complete, as the indexes store positions in it. Where two located
  // variables share an address, as %QW3 and %MW3 do, the later one takes the address index, while
  // both stay reachable by row.
  for (size_t i = 0; i < entries_.size(); ++i) {
    const MapEntry& e = entries_[i];
    const uint32_t row = e.variable->row;
    if (row >= row_index_.size())
      row_index_.resize(row + 1, -1);
    row_index_[row] = static_cast<int32_t>(i);
    std::vector<Table> tables{e.table};
    if (!e.located)
      tables.push_back(e.table == Table::Coils ? Table::DiscreteInputs : Table::InputRegisters);
    for (const Table table : tables) {
      std::vector<int32_t>& index = index_of(table);
      for (uint32_t a = e.address; a < e.address + e.count && a < index.size(); ++a)
        index[a] = static_cast<int32_t>(i);
    }
  }
}

std::vector<int32_t>& RegisterMap::index_of(Table table) {
  // Casting const away is well defined because this overload is chosen only for a RegisterMap that
  // is not const.
  return const_cast<std::vector<int32_t>&>(static_cast<const RegisterMap*>(this)->index_of(table));
}

const std::vector<int32_t>& RegisterMap::index_of(Table table) const {
  switch (table) {
  case Table::Coils:
    return coil_index_;
  case Table::Registers:
    return register_index_;
  case Table::DiscreteInputs:
    return input_bit_index_;
  case Table::InputRegisters:
    break;
  }
  return input_register_index_;
}

Table RegisterMap::table_of_read(int function) {
  switch (function) {
  case 1:
    return Table::Coils;
  case 2:
    return Table::DiscreteInputs;
  case 3:
    return Table::Registers;
  default:
    return Table::InputRegisters;
  }
}

// The pointer leads into entries_, which does not grow after construction, so it stays valid as
// long as the map is neither destroyed nor assigned to.
const MapEntry* RegisterMap::at(Table table, uint32_t address) const {
  const std::vector<int32_t>& index = index_of(table);
  if (address >= index.size() || index[address] < 0)
    return nullptr;
  return &entries_[static_cast<size_t>(index[address])];
}

const MapEntry* RegisterMap::of_row(uint32_t row) const {
  return row < row_index_.size() && row_index_[row] >= 0 ? &entries_[static_cast<size_t>(row_index_[row])]
                                                         : nullptr;
}

uint32_t RegisterMap::span(Table table) const { return static_cast<uint32_t>(index_of(table).size()); }

// Compares pointers, not names: `variable` must be the object in the list the map was built from.
// A copy, or a variable without an entry, changes nothing.
void RegisterMap::mark_read_only(const Variable& variable) {
  for (MapEntry& e : entries_)
    if (e.variable == &variable)
      e.read_only = true;
}

void RegisterMap::mark_all_read_only() {
  for (MapEntry& e : entries_)
    e.read_only = true;
}

void encode_registers(uint32_t code, const uint8_t* value, size_t size, WordOrder order, uint16_t* out) {
  const uint32_t base = base_code(code);
  const uint16_t words = register_count(code);
  switch (base) {
  case TC_STRING:
    encode_string(value, size, out);
    return;
  case TC_TIME:
  case TC_TOD:
    put_words(static_cast<uint32_t>(milliseconds_of(load_timespec(value, size))), 2, order, out);
    return;
  case TC_DATE:
  case TC_DT:
    // Only the seconds are sent; a fraction of a second is dropped.
    put_words(static_cast<uint32_t>(load_timespec(value, size).tv_sec), 2, order, out);
    return;
  case TC_SINT:
    // The detour over int8_t extends the sign: byte 0xFF is sent as 0xFFFF, which a client reads
    // as -1 and not 255.
    put_words(static_cast<uint16_t>(static_cast<int8_t>(size > 0 ? value[0] : 0)), 1, order, out);
    return;
  default:
    // A sample shorter than its type is read only as far as it goes.
    put_words(load_le(value, std::min<size_t>(size, value_size(code))), words, order, out);
    return;
  }
}

bool decode_registers(uint32_t code, const uint16_t* in, WordOrder order, std::vector<uint8_t>& value) {
  const uint32_t base = base_code(code);
  const uint16_t words = register_count(code);
  // A STRING is kept out of get_words because its 64 registers would shift far past the 64 bits of
  // the result.
  const uint64_t bits = base == TC_STRING ? 0 : get_words(in, words, order);
  switch (base) {
  case TC_STRING:
    return decode_string(in, value);
  case TC_TIME:
  case TC_TOD: {
    const int32_t ms = static_cast<int32_t>(static_cast<uint32_t>(bits));
    if (ms == kTimeBeyondRange || (base == TC_TOD && (ms < 0 || ms >= kMillisecondsPerDay)))
      return false;
    // Quotient and remainder both keep the sign, matching milliseconds_of: -1500 ms gives -1 s and
    // -500000000 ns.
    store_timespec(value, ms / 1000, static_cast<int64_t>(ms % 1000) * 1000000);
    return true;
  }
  case TC_DATE:
  case TC_DT: {
    const int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(bits));
    // Dates before 1970 pass as well, since the remainder of a negative multiple is 0: -86400 is
    // accepted, 86401 is refused.
    if (base == TC_DATE && seconds % 86400 != 0)
      return false;
    store_timespec(value, seconds, 0);
    return true;
  }
  case TC_SINT: {
    const int16_t number = static_cast<int16_t>(bits);
    // The whole register is judged as a signed number, so 0xFFFF is -1 and accepted, while 0x00FF
    // is 255 and refused.
    if (number < INT8_MIN || number > INT8_MAX)
      return false;
    store_le(value, static_cast<uint8_t>(number), 1);
    return true;
  }
  case TC_USINT:
  case TC_BYTE:
    if (bits > UINT8_MAX)
      return false;
    store_le(value, bits, 1);
    return true;
  default:
    // These types fill their registers completely, so every bit pattern is a value and no range
    // check is needed.
    store_le(value, bits, value_size(code));
    return true;
  }
}

namespace {

// The codes before the slash belong to the entry's own table, those after it to the input table
// where an unlocated variable also appears. The two input tables are handled first because their
// entries have no write functions, whatever read_only says.
std::string function_codes(const MapEntry& e) {
  if (e.table == Table::DiscreteInputs)
    return "2";
  if (e.table == Table::InputRegisters)
    return "4";
  if (e.located && e.table == Table::Coils)
    return e.read_only ? "1" : "1, 5, 15";
  if (e.located)
    return e.read_only ? "3" : (e.count == 1 ? "3, 6, 16" : "3, 16");
  if (e.table == Table::Coils)
    return e.read_only ? "1 / 2" : "1, 5, 15 / 2";
  if (e.read_only)
    return "3 / 4";
  // A write covers whole variables: function 6 writes only one-register ones.
  return e.count == 1 ? "3, 6, 16 / 4" : "3, 16 / 4";
}

const char* table_name(Table table) {
  switch (table) {
  case Table::Coils:
    return "coil";
  case Table::Registers:
    return "register";
  case Table::DiscreteInputs:
    return "discrete input";
  case Table::InputRegisters:
    break;
  }
  return "input register";
}

std::string address_range(const MapEntry& e) {
  const std::string first = std::to_string(e.address);
  // The end is inclusive: two registers at 16 print as "16-17".
  return e.count == 1 ? first : first + "-" + std::to_string(e.address + e.count - 1);
}

} // namespace

std::string format_map(const RegisterMap& map, bool markdown) {
  struct Row {
    std::string cells[6];
  };
  std::vector<Row> rows;
  rows.push_back({{"Table", "Address", "Functions", "Variable", "Type", "Access"}});
  for (const MapEntry& e : map.entries())
    rows.push_back({{table_name(e.table), address_range(e), function_codes(e),
                     e.located ? e.variable->name + " " + e.variable->location : e.variable->name,
                     type_name(e.variable->code),
                     e.read_only || e.table == Table::DiscreteInputs || e.table == Table::InputRegisters
                         ? "read-only"
                         : "read-write"}});
  // Widths need every row, the heading included, before any line is written. They count bytes, not
  // displayed characters.
  size_t widths[6] = {};
  for (const Row& row : rows)
    for (size_t c = 0; c < 6; ++c)
      widths[c] = std::max(widths[c], row.cells[c].size());
  std::string text;
  auto add_row = [&](const Row& row) {
    for (size_t c = 0; c < 6; ++c) {
      std::string cell = row.cells[c];
      cell.resize(widths[c], ' ');
      text += markdown ? "| " + cell + " " : cell + (c + 1 < 6 ? "  " : "");
    }
    // Removes the padding of the last column. The newline closing the previous row stops the
    // search from reaching back into it.
    if (!markdown)
      text.erase(text.find_last_not_of(' ') + 1);
    text += markdown ? "|\n" : "\n";
  };
  add_row(rows[0]);
  if (markdown) {
    // Two more dashes than the width cover the spaces that add_row puts around a cell.
    for (size_t c = 0; c < 6; ++c)
      text += "|" + std::string(widths[c] + 2, '-');
    text += "|\n";
  }
  for (size_t r = 1; r < rows.size(); ++r)
    add_row(rows[r]);
  if (!markdown) {
    auto span = [&](Table table) {
      const uint32_t n = map.span(table);
      return n == 0 ? std::string("none") : "0-" + std::to_string(n - 1);
    };
    // Picks the closing note: only without located variables do the paired tables hold the same
    // entries. One span per pair is enough in both cases, as the constructor gives the paired
    // tables equal sizes.
    const bool located =
        std::any_of(map.entries().begin(), map.entries().end(), [](const MapEntry& e) { return e.located; });
    if (located)
      text += "coils and discrete inputs " + span(Table::Coils) + ", holding and input registers " +
              span(Table::Registers) +
              " (located variables at their IEC address in their own table; the others read the same as "
              "coils and discrete inputs, holding and input registers); addresses count from 0 (mbpoll's -r "
              "counts from 1)\n";
    else
      text += "coils " + span(Table::Coils) + " (the same as discrete inputs), registers " +
              span(Table::Registers) +
              " (the same as input registers); addresses count from 0 (mbpoll's -r counts from 1)\n";
  }
  return text;
}

} // namespace host::modbus
