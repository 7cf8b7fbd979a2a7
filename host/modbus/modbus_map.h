// The Modbus register map of the application's variables, built from the
// variable list (itself written from the one declaration of the variables),
// so that it always matches the library's table.
//
// BOOL variables are coils (read with function 1, written with 5 and 15);
// the same bits read as discrete inputs (2). Every other elementary type
// lies in holding registers (3, 6, 16), the same words read as input
// registers (4):
//   SINT, USINT, BYTE, INT, UINT, WORD     1 register (SINT sign-extended)
//   DINT, UDINT, DWORD, REAL               2 registers (REAL as IEEE single)
//   LINT, ULINT, LWORD, LREAL              4 registers (LREAL as IEEE double)
//   TIME, TOD                              2 registers: signed 32-bit milliseconds
//   DATE, DT                               2 registers: signed 32-bit seconds since 1970
//   STRING                                 64 registers: the length, then the
//                                          126 characters two per register
//                                          (the first in the high byte)
// A value of several registers comes high word first (big-endian words, as
// most clients expect) or, with WordOrder::LittleEndian, low word first.
// TIME holds -2147483647 ms to 2147483647 ms (about +-24.8 days); a TIME
// beyond that reads as -2147483648 (0x8000 0x0000), which no write accepts.
//
// Addresses follow the table order. A run of rows of one function-block
// instance (the name before the last '.'), or of the program's own rows,
// starts a block at the next multiple of 16 that leaves at least 4 addresses
// free after the previous block, so that a variable added to a block later
// moves no other block; the map's span ends the same way. Addresses inside
// the span that no variable holds read as 0 and refuse writes.
//
// Located variables lie at their IEC address instead: %QX coils,
// %IX discrete inputs, %IW input registers, %QW and %MW holding registers;
// the bit %QXa.b at 8a + b (%QXn, a bare bit number, at n), the word %QWn
// at n. They are in their own table only: an %IX variable is no coil, an
// %IW no holding register, so neither is written over Modbus. The other
// variables' blocks begin after the highest located address of their kind
// (bits, words), with the same block rule.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "variables.h"

namespace host::modbus {

// Coils and Registers hold every unlocated variable, which read the same as
// discrete inputs and input registers; DiscreteInputs and InputRegisters
// are the tables of the located %IX and %IW variables.
enum class Table { Coils, Registers, DiscreteInputs, InputRegisters };
enum class WordOrder { BigEndian, LittleEndian };

struct MapEntry {
  const Variable* variable = nullptr;
  Table table = Table::Coils;
  uint16_t address = 0;
  uint16_t count = 1; // coils: 1; registers: the variable's words
  bool read_only = false;
  bool located = false; // at its IEC address, in its table alone
};

// The Modbus address of a located variable: its table and address, false
// for an IEC address the map does not serve (%ID, %MX, ... and types that
// do not fit it: a %QX that is no BOOL); it then lies in the usual blocks.
bool located_address(const Variable& variable, Table& table, uint32_t& address);

constexpr uint16_t kBlockSize = 16;
constexpr uint16_t kMinimumFree = 4;
// TIME and TOD in milliseconds: this word pair marks a value beyond the range.
constexpr int32_t kTimeBeyondRange = INT32_MIN;

// Registers of a variable of type `code`; 0 for BOOL and for what the map
// leaves out (empty rows).
uint16_t register_count(uint32_t code);

class RegisterMap {
public:
  explicit RegisterMap(const VariableList& variables);

  const std::vector<MapEntry>& entries() const { return entries_; }
  // The entry holding `address` in `table`, or null for a gap.
  const MapEntry* at(Table table, uint32_t address) const;
  // The entry of the variable in debug-table row `row`, or null.
  const MapEntry* of_row(uint32_t row) const;
  // Addresses 0 to span - 1 exist; from span on a request is refused.
  uint32_t span(Table table) const;
  // The table a read with Modbus function `function` (1 to 4) reads.
  static Table table_of_read(int function);
  void mark_read_only(const Variable& variable);
  void mark_all_read_only();

private:
  std::vector<MapEntry> entries_;
  std::vector<int32_t>& index_of(Table table);
  const std::vector<int32_t>& index_of(Table table) const;

  std::vector<int32_t> coil_index_;           // per coil address: index into entries_, -1 for a gap
  std::vector<int32_t> register_index_;       // per register address
  std::vector<int32_t> input_bit_index_;      // per discrete input
  std::vector<int32_t> input_register_index_; // per input register
  std::vector<int32_t> row_index_;            // per row
};

// Writes the registers of a value as the library keeps it (`size` bytes at
// `value`, a sampled STRING: its length byte and characters) into `out`
// (register_count(code) words).
void encode_registers(uint32_t code, const uint8_t* value, size_t size, WordOrder order, uint16_t* out);
// The value that register_count(code) words at `in` stand for, as
// RegisterDebugVariable takes it; false when it lies out of the type's range
// (a SINT beyond -128..127, a BYTE beyond 255, a TIME of -2147483648, a TOD
// beyond a day, a DATE not at midnight, a STRING longer than 126).
bool decode_registers(uint32_t code, const uint16_t* in, WordOrder order, std::vector<uint8_t>& value);

// The map as a table: address, function codes, variable, type, access.
// Plain text for the terminal, or a Markdown table for the documentation.
std::string format_map(const RegisterMap& map, bool markdown);

} // namespace host::modbus
