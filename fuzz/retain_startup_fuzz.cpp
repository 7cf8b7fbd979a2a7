// Start-up over any primary and backup retain file: the check and the restore
// that __init_debug runs, with the real file layer of the simulated platform
// in a scratch directory. The oracle judges every file on its own (CRC-32
// residue by zlib, identity bytes, the largest retain file) and says what the
// restored values and the level-1 records must be: none after a restore,
// the retain warning alone when the defaults are used, and one record per
// file refused unread for its size.
//
// Input: identity length (0 to 8) and bytes, a presence/repair byte, the
// primary's length (16 bits), its bytes, and the backup's bytes (the rest).
// The repair bits make the fuzzer's way to a valid file short: one writes
// the identity header over the file's start, one ends it with its correct
// CRC.
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config0.h"
#include "fuzz_support.h"
#include "plc_runtime.h"
#include "type_codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kPrimary[] = "retain_buffer_file";
constexpr char kBackup[] = "retain_buffer_file.bak";
constexpr char kWarning[] = "RETAIN memory invalid - defaults used";
constexpr uint32_t kIntactResidue = 0x2144DF1Cu;

enum Bits : uint8_t {
  kPrimaryExists = 1,
  kBackupExists = 2,
  kPrimaryHeader = 4,
  kPrimaryCrc = 8,
  kBackupHeader = 16,
  kBackupCrc = 32,
};

struct RetainedCell {
  uint8_t* value;
  uint32_t size;
};
std::vector<RetainedCell> retained_cells;

void collect_retained(const VarDescriptor* descriptor) {
  void* real_value = nullptr;
  uint8_t flags = 0;
  UnpackVar(descriptor, &real_value, &flags);
  if ((flags & RETAIN_FLAG) != 0)
    retained_cells.push_back({static_cast<uint8_t*>(real_value), type_code_size(descriptor->type)});
}

uint32_t le32(const Bytes& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}
void put_le32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The repairs the input asks for: the header this program writes, then a
// correct CRC over everything before the last four bytes.
Bytes repaired(Bytes file, bool header, bool crc, const Bytes& identity, uint32_t data_size) {
  if (header) {
    Bytes start(8 + identity.size());
    put_le32(start, 0, data_size);
    put_le32(start, 4, static_cast<uint32_t>(identity.size()));
    std::copy(identity.begin(), identity.end(), start.begin() + 8);
    if (file.size() < start.size())
      file.resize(start.size());
    memcpy(file.data(), start.data(), start.size());
  }
  if (crc) {
    if (file.size() < 4)
      file.resize(4);
    put_le32(file, file.size() - 4, static_cast<uint32_t>(crc32(0, file.data(), file.size() - 4)));
  }
  return file;
}

// The largest retain file the store reads; one larger is refused unread.
constexpr size_t kRetainFileCapacity = 32 * 1024;

// A file the check must accept: intact and ours. The data-size word decides
// nothing.
bool accepted(const std::optional<Bytes>& file, const Bytes& identity) {
  if (!file || file->size() > kRetainFileCapacity)
    return false;
  const Bytes& f = *file;
  const size_t n = identity.size();
  const bool intact = crc32(0, f.data(), f.size()) == kIntactResidue;
  const bool ours =
      f.size() >= 8 + n && le32(f, 4) == n && std::equal(identity.begin(), identity.end(), f.begin() + 8);
  return intact && ours;
}

// The retained values after restoring from `file` over the initial values:
// each variable whose bytes lie wholly in the file's data block (before its
// 4-byte CRC) comes from the file, every other keeps its initial value.
Bytes restored_from(const Bytes& file, const Bytes& initial, size_t identity_length) {
  Bytes values = initial;
  size_t offset = 0;
  for (const RetainedCell& cell : retained_cells) {
    const size_t at = 8 + identity_length + offset;
    if (at + cell.size + 4 <= file.size())
      memcpy(values.data() + offset, file.data() + at, cell.size);
    offset += cell.size;
  }
  return values;
}

Bytes retained_values() {
  Bytes values;
  for (const RetainedCell& cell : retained_cells)
    values.insert(values.end(), cell.value, cell.value + cell.size);
  return values;
}

void write_or_remove(const char* name, const std::optional<Bytes>& file) {
  unlink(name);
  if (!file)
    return;
  FILE* out = fopen(name, "wb");
  if (!out)
    fuzz::fail(std::string("cannot write ") + name);
  fwrite(file->data(), 1, file->size(), out);
  fclose(out);
}

std::vector<std::string> level1_records_since(uint32_t count_before) {
  std::vector<std::string> records;
  for (uint32_t index = count_before; index < GetLogCount(1); ++index) {
    char text[300] = {};
    uint32_t tick = 0;
    int32_t seconds = 0, nanoseconds = 0;
    const uint32_t length = GetLogMessage(1, index, text, sizeof text - 1, &tick, &seconds, &nanoseconds);
    records.emplace_back(text, length > 0 && text[length - 1] == '\0' ? length - 1 : length);
  }
  return records;
}

std::string joined(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& record : records)
    text += "\n  " + record;
  return text;
}

std::string identity_text(const Bytes& identity) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : identity) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch_directory();
  __for_each_variable_do(collect_retained);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const Bytes identity = input.bytes(input.byte() % 9);
  const uint8_t bits = input.byte();
  const Bytes primary_bytes = input.bytes(input.u16());
  const Bytes backup_bytes = input.rest();

  const uint32_t data_size = GetRetainSize();
  std::optional<Bytes> primary, backup;
  if (bits & kPrimaryExists)
    primary = repaired(primary_bytes, bits & kPrimaryHeader, bits & kPrimaryCrc, identity, data_size);
  if (bits & kBackupExists)
    backup = repaired(backup_bytes, bits & kBackupHeader, bits & kBackupCrc, identity, data_size);
  write_or_remove(kPrimary, primary);
  write_or_remove(kBackup, backup);

  std::string text = identity_text(identity);
  PLC_ID = text.data();
  config_init__();
  const Bytes initial = retained_values();
  const uint32_t records_before = GetLogCount(1);
  __init_debug();
  const Bytes values = retained_values();
  const std::vector<std::string> records = level1_records_since(records_before);
  CleanupRetain();
  PLC_ID = nullptr;
  if (data_size == 0)
    return 0; // nothing retained: no file is read

  // The primary when it passes, else the backup when it passes, else the
  // defaults with the warning. Only a file refused unread for its size is
  // named in a record; a regular file refused for its CRC or identity is not.
  std::vector<std::string> expected_records;
  const auto refused_unread = [&](const char* name, const std::optional<Bytes>& file) {
    if (file && file->size() > kRetainFileCapacity)
      expected_records.push_back(std::string("Retain file ") + name +
                                 " refused: larger than any retain file");
  };
  Bytes expected_values = initial;
  refused_unread(kPrimary, primary);
  if (accepted(primary, identity)) {
    expected_values = restored_from(*primary, initial, identity.size());
  } else {
    refused_unread(kBackup, backup);
    if (accepted(backup, identity))
      expected_values = restored_from(*backup, initial, identity.size());
    else
      expected_records.emplace_back(kWarning);
  }
  if (values != expected_values)
    fuzz::fail("restored values differ: primary accepted " + std::to_string(accepted(primary, identity)) +
               ", backup accepted " + std::to_string(accepted(backup, identity)));
  if (records != expected_records)
    fuzz::fail("level-1 records differ: got" + joined(records) + "\nexpected" + joined(expected_records));
  return 0;
}
