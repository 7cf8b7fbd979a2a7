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
// triples. A save does no file work on the cycle: InValidateRetainBuffer,
// Retain and ValidateRetainBuffer fill an image of the whole file in memory,
// and the writer (retain_writer.cpp) puts it on disk. The start-up reads a
// file once into memory and restores from there. The operations run on one
// thread at a time (the starting thread inside __init, the PLC thread once
// per cycle, the stopping thread at clean-up) and take no lock.
#include "retain_store.h"

#include <stdarg.h>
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
// The open file while the start-up checks or restores from it; the image
// being filled while a save is in progress; null otherwise.
void* retain_buffer = nullptr;
uint32_t retain_crc = 0;
const char rb_file[] = "retain_buffer_file";
const char rb_file_bckp[] = "retain_buffer_file.bak";
}

void* (*retain_identity_alloc)(size_t size) = malloc;
bool retain_primary_known_valid = false;

namespace {

constexpr uint32_t kIntactResidue = 0x2144DF1Cu;
constexpr uint32_t kHeaderWords = 8;
constexpr uint32_t kCrcSize = 4;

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

// No save can be written: the identity block could not be allocated (no file
// can be proven to belong to this program, so none is restored and the files
// on disk stay as they are), or the file would not fit kRetainFileCapacity.
bool saves_impossible = false;

// The file the start-up read, whole: the CRC check, the identity check and
// the restore all work on these bytes.
uint8_t restore_image[kRetainFileCapacity];
uint32_t restore_length = 0;
// Why the last CRC check could not read the file whole (a read error, or
// more bytes than any retain file), for the record that refuses it; null
// when the file was read to its end.
const char* unread_failure = nullptr;
char read_failure[160];

// The save in progress: the image being filled (retain_buffer) and its
// length so far.
uint8_t* image = nullptr;
uint32_t image_length = 0;

inline uint32_t crc32_step(uint32_t reg, uint8_t byte) {
  return crc32_table[(reg ^ byte) & 0xFFu] ^ (reg >> 8);
}

void put_le32(uint8_t* to, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    to[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t le32(const uint8_t* from) {
  return uint32_t{from[0]} | uint32_t{from[1]} << 8 | uint32_t{from[2]} << 16 | uint32_t{from[3]} << 24;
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

PlatFile* source() { return static_cast<PlatFile*>(retain_buffer); }

void close_source() {
  plat_file_close(source());
  retain_buffer = nullptr;
}

// A record for a file that is refused for a reason other than its contents
// (not a regular file, not openable or readable, larger than any retain
// file). A regular file refused for its CRC, its length or its identity
// adds none: the start-up falls back to the backup in silence, and the retain
// warning alone tells that no file was valid.
void refuse(const char* file, const char* why) { retain_report("Retain file %s refused: %s", file, why); }

// A file that does not open: not a regular file (a FIFO, a device, a
// directory), or the system's reason.
void refuse_unopened(const char* file) {
  const uint32_t code = plat_last_error();
  char reason[128];
  plat_error_text(code, reason, sizeof reason);
  char why[192];
  snprintf(why, sizeof why, code == PLAT_ERROR_NOT_REGULAR ? "%s" : "cannot be opened: %s", reason);
  refuse(file, why);
}

// Before anything is read: a file larger than any this runtime writes is
// refused unread, so a huge file (a sparse one, say) cannot hold the start.
// The header's data-size word decides nothing: a file of another size whose
// CRC and identity pass restores the bytes it holds.
const char* size_refusal(int64_t size) {
  if (size < 0)
    return "its size cannot be read";
  if (size > int64_t{kRetainFileCapacity})
    return "larger than any retain file";
  return nullptr;
}

} // namespace

void retain_report(const char* format, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // Logged with its terminating zero, as the runtime's other texts are.
  const uint32_t size = length < 0 ? 0 : length >= static_cast<int>(sizeof text) ? sizeof text : length + 1u;
  LogMessage(1, text, size);
}

extern "C" uint32_t GenerateCRC32Sum(const void* data, uint32_t length, uint32_t seed) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t reg = ~seed;
  for (uint32_t i = 0; i < length; ++i)
    reg = crc32_step(reg, bytes[i]);
  return ~reg;
}

static uint32_t (*retained_data_size)(void) = nullptr;

void retain_register_size(uint32_t (*retained_size)(void)) { retained_data_size = retained_size; }

extern "C" void InitRetain(void) {
  retain_writer_stop(); // a start without a stop in between
  retain_info.data_size = retained_data_size ? retained_data_size() : 0;
  const char* text = plc_load(PLC_ID);
  const uint32_t id_length = text ? static_cast<uint32_t>(strlen(text) / 2) : 0;
  free(retain_info.id_bytes);
  // Never a zero-size request: an empty identity still gets a block, so null
  // always means the allocation failed.
  retain_info.id_bytes = static_cast<uint8_t*>(retain_identity_alloc(id_length > 0 ? id_length : 1));
  const bool identity_unusable = retain_info.id_bytes == nullptr;
  retain_info.id_length = identity_unusable ? 0 : id_length;
  if (!identity_unusable)
    decode_identity(text, retain_info.id_bytes, id_length);
  retain_info.data_offset = retain_info.id_length + kHeaderWords;

  const uint64_t file_size = uint64_t{retain_info.data_offset} + retain_info.data_size + kCrcSize;
  const bool too_big = retain_info.data_size != 0 && file_size > kRetainFileCapacity;
  if (too_big)
    retain_report(
        "Retain data of %u bytes with an identity of %u bytes exceed the %u bytes of a retain file: "
        "not saved",
        static_cast<unsigned>(retain_info.data_size), static_cast<unsigned>(retain_info.id_length),
        static_cast<unsigned>(kRetainFileCapacity));
  saves_impossible = identity_unusable || too_big;

  uint8_t words[8];
  put_le32(words, retain_info.data_size);
  put_le32(words + 4, retain_info.id_length);
  const uint32_t crc = GenerateCRC32Sum(words, sizeof words, 0);
  retain_info.header_crc32 = GenerateCRC32Sum(retain_info.id_bytes, retain_info.id_length, crc);
}

extern "C" int CheckRetainBuffer(void) {
  retain_buffer = nullptr;
  retain_primary_known_valid = false;
  if (retain_info.data_size == 0)
    return 1;
  if (saves_impossible)
    return 0;
  if (CheckRetainFile(rb_file)) {
    retain_primary_known_valid = true;
    return 1;
  }
  return CheckRetainFile(rb_file_bckp);
}

// A missing file is no news (the first start in a directory), nor is a
// regular file that fails its CRC or identity check (the backup is tried, and
// the retain warning tells when neither passes). A file that cannot be
// checked at all is named in a level-1 record with the reason.
extern "C" int CheckRetainFile(const char* file) {
  restore_length = 0;
  if (plat_path_kind(file) == PlatPathKind::Missing)
    return 0;
  retain_buffer = plat_file_open_read(file);
  if (!retain_buffer) {
    refuse_unopened(file);
    return 0;
  }
  const char* why = size_refusal(plat_file_size(source()));
  if (!why && CheckFileCRC(retain_buffer) && CheckFilehash())
    return 1;
  if (!why)
    why = unread_failure;
  if (why)
    refuse(file, why);
  close_source();
  return 0;
}

// Reads the whole file into the restore image, once, and checks its residue.
// A read error (not the end of the file) ends the check with 0 instead of
// reading on; so does a file that turns out longer than any retain file.
// Either leaves its reason in unread_failure.
extern "C" int CheckFileCRC(void* file) {
  restore_length = 0;
  unread_failure = nullptr;
  uint32_t reg = 0xFFFFFFFFu;
  for (;;) {
    const size_t room = sizeof restore_image - restore_length;
    uint8_t probe = 0;
    uint8_t* into = room > 0 ? restore_image + restore_length : &probe;
    const int64_t count =
        plat_file_read(static_cast<PlatFile*>(file), restore_length, into, room > 0 ? room : 1);
    if (count < 0 || (count > 0 && room == 0)) {
      if (count < 0) {
        char reason[128];
        plat_error_text(plat_last_error(), reason, sizeof reason);
        snprintf(read_failure, sizeof read_failure, "read error: %s", reason);
      }
      unread_failure = count < 0 ? read_failure : "larger than any retain file";
      restore_length = 0;
      return 0;
    }
    if (count == 0)
      break;
    for (int64_t i = 0; i < count; ++i)
      reg = crc32_step(reg, into[i]);
    restore_length += static_cast<uint32_t>(count);
  }
  return ~reg == kIntactResidue ? 1 : 0;
}

// Only the identity decides whether a file belongs to the program; the data
// size word is not compared. A file too short for its header (four zero
// bytes pass the CRC test) fails here, and no byte that was not read is ever
// compared.
extern "C" int CheckFilehash(void) {
  if (restore_length < kHeaderWords)
    return 0;
  const uint32_t id_length = le32(restore_image + 4);
  if (id_length != retain_info.id_length || restore_length - kHeaderWords < id_length)
    return 0;
  return id_length == 0 || memcmp(restore_image + kHeaderWords, retain_info.id_bytes, id_length) == 0 ? 1 : 0;
}

// All or nothing: a valid file shorter than the current layout (possible when
// the identity matches but the set of retained variables changed) leaves the
// values it cannot supply at their initial values. A value is supplied when
// all its bytes lie before the file's 4-byte CRC, whatever the file's
// data-size word says.
extern "C" void Remind(uint32_t offset, uint32_t length, void* destination) {
  if (!retain_buffer || length == 0)
    return;
  const uint64_t end = uint64_t{retain_info.data_offset} + offset + length;
  if (end + kCrcSize > restore_length)
    return;
  memcpy(destination, restore_image + retain_info.data_offset + offset, length);
}

// At most one save per second (strictly more than 1 s since the last one),
// and always in the final cycle.
extern "C" int RetainSaveNeeded(void) {
  if (retain_info.data_size == 0 || saves_impossible)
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

// Starts the image of a new file with its header. Nothing is written to any
// file here: the previous primary stays in place until the writer has the
// new one complete on disk.
extern "C" void InValidateRetainBuffer(void) {
  if (!RetainSaveNeeded())
    return;
  image = retain_image();
  retain_buffer = image;
  put_le32(image, retain_info.data_size);
  put_le32(image + 4, retain_info.id_length);
  if (retain_info.id_length > 0)
    memcpy(image + kHeaderWords, retain_info.id_bytes, retain_info.id_length);
  image_length = retain_info.data_offset;
  retain_crc = retain_info.header_crc32;
}

// The source may be a cell that a host thread forces meanwhile: it is copied
// with relaxed loads into the image, and the image's bytes are what enter the
// CRC, so the CRC always matches what is written.
extern "C" void Retain(uint32_t offset, uint32_t length, const void* source) {
  if (!retain_buffer || image != retain_buffer)
    return;
  const uint64_t at = uint64_t{retain_info.data_offset} + offset;
  if (at + length + kCrcSize > kRetainFileCapacity)
    return;
  uint8_t* to = image + at;
  iec::copy_relaxed(to, source, length);
  retain_crc = GenerateCRC32Sum(to, length, retain_crc);
  if (at + length > image_length)
    image_length = static_cast<uint32_t>(at + length);
}

// Closes the image with its CRC and hands it to the writer.
extern "C" void ValidateRetainBuffer(void) {
  if (!retain_buffer || image != retain_buffer)
    return;
  put_le32(image + image_length, retain_crc);
  retain_buffer = nullptr;
  image = nullptr;
  retain_image_hand_over(image_length + kCrcSize);
}

void retain_close_source() {
  if (retain_buffer && retain_buffer != image)
    close_source();
}

// Safe to call twice, or without a start: the pointer is nulled. The writer
// has written the shutdown save before this returns.
extern "C" void CleanupRetain(void) {
  retain_writer_stop();
  free(retain_info.id_bytes);
  retain_info.id_bytes = nullptr;
}
