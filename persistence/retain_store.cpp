// Retain file store: the primary "retain_buffer_file" and its backup
// "retain_buffer_file.bak" in the working directory, bound to the program
// identity PLC_ID and closed by a CRC-32.
//
// File layout, little-endian:
//   0      4  data_size S       4  4  id_length N     8  N  identity bytes
//   8+N    S  retained data     8+N+S  4  CRC-32 of every byte before it
// The CRC-32 of an intact file, its own CRC included, is the residue
// 0x2144DF1C, so the start-up check never has to locate the stored CRC.
//
// The store knows no variables: the walks hand it (offset, length, pointer)
// triples. It runs on one thread at a time (the starting thread inside
// __init, the PLC thread once per cycle, the stopping thread at clean-up) and
// takes no lock. Every file access goes through the platform layer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "iec_cells.h"
#include "iec_time.h"
#include "platform.h"
#include "runtime_internal.h"

extern "C" {
RetainInfo retain_info = {};
void* retain_buffer = nullptr; // the open PlatFile, or null
uint32_t retain_crc = 0;
const char rb_file[] = "retain_buffer_file";
const char rb_file_bckp[] = "retain_buffer_file.bak";
}

void* (*retain_identity_alloc)(size_t size) = malloc;

namespace {

constexpr uint32_t kIntactResidue = 0x2144DF1Cu;

constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int round = 0; round < 8; ++round)
      value = (value & 1u) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
    table[i] = value;
  }
  return table;
}
constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();

// Clock reading of the last save; zero at load and never reset, so the first
// cycle after load always saves.
TimeSpec last_save = {0, 0};

// The identity block could not be allocated: the identity is unknown, so no
// file can be proven to belong to this program (none passes the check) and
// no save is written (the files on disk stay as they are, nothing is lost).
bool identity_unusable = false;

// The primary on disk is known to be complete and valid: the start-up check
// accepted it, or this process's last save wrote every byte of it. Only such
// a primary is rotated into the backup. After a save was cut off (a crash, a
// full disk) the start-up restores from the backup; rotating the broken
// primary over it would leave no valid file should the next save be cut off
// too. So an unproven primary is overwritten in place and the backup kept.
bool primary_known_valid = false;
// Every write of the save in progress has gone through whole.
bool save_intact = false;

PlatFile* stream() { return static_cast<PlatFile*>(retain_buffer); }

inline uint32_t crc32_step(uint32_t reg, uint8_t byte) {
  return crc32_table[(reg ^ byte) & 0xFFu] ^ (reg >> 8);
}

void put_le32(uint8_t* to, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    to[i] = static_cast<uint8_t>(value >> (8 * i));
}

void write_checked(const void* data, size_t size) {
  if (plat_fwrite(data, size, stream()) != size)
    save_intact = false;
}

void write_le32(uint32_t value) {
  uint8_t bytes[4];
  put_le32(bytes, value);
  write_checked(bytes, sizeof bytes);
}

// PLC_ID: pairs of hexadecimal digits, each scanned with "%02X"; a pair that
// does not scan gives 0, a final unpaired digit is ignored.
void decode_identity(const char* text, uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    unsigned int value = 0;
    sscanf(text + size_t{2} * i, "%02X", &value);
    bytes[i] = static_cast<uint8_t>(value);
  }
}

// A position in the file, counted from the start of the retained data block.
long file_offset(uint32_t offset) {
  return static_cast<long>(retain_info.data_offset) + static_cast<long>(offset);
}

bool read_exact(void* destination, size_t size) { return plat_fread(destination, size, stream()) == size; }

} // namespace

extern "C" uint32_t GenerateCRC32Sum(const void* data, uint32_t length, uint32_t seed) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t reg = ~seed;
  for (uint32_t i = 0; i < length; ++i)
    reg = crc32_step(reg, bytes[i]);
  return ~reg;
}

extern "C" void InitRetain(void) {
  retain_info.data_size = GetRetainSize();
  const char* text = plc_load(PLC_ID);
  const uint32_t id_length = text ? static_cast<uint32_t>(strlen(text) / 2) : 0;
  free(retain_info.id_bytes); // a start without a stop in between
  // Never a zero-size request: an empty identity still gets a block, so null
  // always means the allocation failed.
  retain_info.id_bytes = static_cast<uint8_t*>(retain_identity_alloc(id_length > 0 ? id_length : 1));
  identity_unusable = retain_info.id_bytes == nullptr;
  retain_info.id_length = identity_unusable ? 0 : id_length;
  if (!identity_unusable)
    decode_identity(text, retain_info.id_bytes, id_length);
  retain_info.data_offset = retain_info.id_length + 8;

  uint8_t words[8];
  put_le32(words, retain_info.data_size);
  put_le32(words + 4, retain_info.id_length);
  const uint32_t crc = GenerateCRC32Sum(words, sizeof words, 0);
  retain_info.header_crc32 = GenerateCRC32Sum(retain_info.id_bytes, retain_info.id_length, crc);
}

extern "C" int CheckRetainBuffer(void) {
  retain_buffer = nullptr;
  primary_known_valid = false;
  if (retain_info.data_size == 0)
    return 1;
  if (identity_unusable)
    return 0;
  if (CheckRetainFile(rb_file)) {
    primary_known_valid = true;
    return 1;
  }
  return CheckRetainFile(rb_file_bckp);
}

extern "C" int CheckRetainFile(const char* file) {
  retain_buffer = plat_fopen(file, "rb");
  if (!retain_buffer)
    return 0;
  if (CheckFileCRC(retain_buffer) && CheckFilehash())
    return 1;
  plat_fclose(stream());
  retain_buffer = nullptr;
  return 0;
}

// Reads to the end of the file; a read error (not the end of the file) ends
// the check with 0 instead of reading on.
extern "C" int CheckFileCRC(void* file) {
  auto* source = static_cast<PlatFile*>(file);
  uint32_t reg = 0xFFFFFFFFu;
  for (int byte = plat_fgetc(source); byte >= 0; byte = plat_fgetc(source))
    reg = crc32_step(reg, static_cast<uint8_t>(byte));
  if (plat_ferror(source))
    return 0;
  return ~reg == kIntactResidue ? 1 : 0;
}

// Only the identity decides whether a file belongs to the program; the data
// size word is not compared. Every read is checked: a file too short for its
// header (four zero bytes pass the CRC test) fails here, and no byte that was
// not read is ever compared.
extern "C" int CheckFilehash(void) {
  plat_rewind(stream());
  if (plat_fseek(stream(), 4, SEEK_SET) != 0)
    return 0;
  uint8_t word[4];
  if (!read_exact(word, sizeof word))
    return 0;
  const uint32_t id_length =
      uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 | uint32_t{word[3]} << 24;
  if (id_length != retain_info.id_length)
    return 0;
  for (uint32_t i = 0; i < id_length; ++i) {
    const int byte = plat_fgetc(stream());
    if (byte < 0 || static_cast<uint8_t>(byte) != retain_info.id_bytes[i])
      return 0;
  }
  return 1;
}

// All or nothing: a valid file shorter than the current layout (possible when
// the identity matches but the set of retained variables changed) leaves the
// values it cannot supply at their initial values.
extern "C" void Remind(uint32_t offset, uint32_t length, void* destination) {
  if (!retain_buffer || length == 0)
    return;
  if (plat_fseek(stream(), file_offset(offset), SEEK_SET) != 0)
    return;
  uint8_t value[128];
  if (length <= sizeof value) {
    if (read_exact(value, length))
      memcpy(destination, value, length);
    return;
  }
  // Longer than any value type: make sure the file holds the last byte before
  // reading straight into the destination.
  if (plat_fseek(stream(), file_offset(offset + length - 1), SEEK_SET) != 0 || plat_fgetc(stream()) < 0)
    return;
  plat_fseek(stream(), file_offset(offset), SEEK_SET);
  plat_fread(destination, length, stream());
}

// At most one save per second (strictly more than 1 s since the last one),
// and always in the final cycle.
extern "C" int RetainSaveNeeded(void) {
  if (retain_info.data_size == 0 || identity_unusable)
    return 0;
  TimeSpec now;
  PLC_GetTime(&now);
  const TimeSpec delta = SubtractTime(now, last_save);
  const double elapsed = delta.tv_sec + delta.tv_nsec * 1e-9;
  if (elapsed > 1.0 || ForceSaveRetainReq() != 0) {
    last_save = now;
    return 1;
  }
  return 0;
}

extern "C" void InValidateRetainBuffer(void) {
  if (!RetainSaveNeeded())
    return;
  // The rename replaces an existing backup (the platform's rename does), so
  // the backup always holds the previous complete save. Its result is not
  // needed: with no primary yet there is nothing to move.
  if (primary_known_valid)
    plat_rename(rb_file, rb_file_bckp);
  primary_known_valid = false;
  retain_crc = retain_info.header_crc32;
  retain_buffer = plat_fopen(rb_file, "wb+");
  if (!retain_buffer) {
    fprintf(stderr, "Failed to create retain file : %s\n", rb_file);
    return;
  }
  save_intact = true;
  write_le32(retain_info.data_size);
  write_le32(retain_info.id_length);
  write_checked(retain_info.id_bytes, retain_info.id_length);
}

// The source may be a cell that a host thread forces meanwhile: it is copied
// with relaxed loads into a local chunk, and the chunk is what enters both the
// CRC and the file.
extern "C" void Retain(uint32_t offset, uint32_t length, const void* source) {
  if (!retain_buffer)
    return;
  if (plat_fseek(stream(), file_offset(offset), SEEK_SET) != 0)
    save_intact = false;
  const auto* from = static_cast<const uint8_t*>(source);
  uint8_t chunk[128];
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = length - done < sizeof chunk ? length - done : static_cast<uint32_t>(sizeof chunk);
    iec::copy_relaxed(chunk, from + done, n);
    retain_crc = GenerateCRC32Sum(chunk, n, retain_crc);
    write_checked(chunk, n);
    done += n;
  }
}

extern "C" void ValidateRetainBuffer(void) {
  if (!retain_buffer)
    return;
  plat_fseek(stream(), 0, SEEK_END);
  write_le32(retain_crc);
  const bool flushed = plat_fflush(stream()) == 0;
  const bool closed = plat_fclose(stream()) == 0;
  retain_buffer = nullptr;
  primary_known_valid = save_intact && flushed && closed;
}

void retain_close_source() {
  if (!retain_buffer)
    return;
  plat_fclose(stream());
  retain_buffer = nullptr;
}

// Safe to call twice, or without a start: the pointer is nulled.
extern "C" void CleanupRetain(void) {
  free(retain_info.id_bytes);
  retain_info.id_bytes = nullptr;
}
