// The retain guard. The library restores its retained variables from
// "retain_buffer_file" (or its backup "retain_buffer_file.bak") when the file
// is intact and bound to its program identity, and otherwise starts from the
// initial values and overwrites the files within a second. A file of another
// program, left in the directory by a start with another --id or another
// library, would be lost that way; so before startPLC the host reads both
// files itself, in the library's format:
//
//   0  data size S (LE32)   4  identity length N (LE32)   8  N identity bytes
//   8+N  S bytes of retained data   8+N+S  CRC-32 of all before it (LE32)
//
// An intact file (the CRC-32 of the whole file is the residue 0x2144DF1C)
// that holds another identity, or this identity with another data size (the
// program's retained variables changed: the library would restore bytes at
// the wrong places), stops the start. With --retain-replace such files are
// renamed to NAME.replaced-YYYYMMDDTHHMMSSZ (UTC) before the start instead:
// kept, never destroyed, and the start goes on without them. Damaged files
// are no one's data; the library ignores them and the next save replaces them.
//
// After the start the guard says which file the library restored from (it
// checks them in the same order with the same rules) and why the file before
// it, or both, were not used. The library itself logs nothing about a
// regular file it refuses for its CRC, its length or its identity (level 1
// is the retain warning alone), so this reading is the operator's only word
// on those.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "output.h"
#include "retain_state.h"

namespace host {

// What this program writes: its identity bytes and its retained data size;
// and the library's own CRC-32 (GenerateCRC32Sum: the CRC of `length` bytes
// continued from `seed`), so that the guard judges a file as the library
// will.
struct RetainExpectation {
  std::vector<uint8_t> identity;
  uint32_t data_size = 0;
  uint32_t (*crc32)(const void* data, uint32_t length, uint32_t seed) = nullptr;
};

// PLC_ID decoded as the library decodes it: digit pairs scanned as "%02X",
// a final unpaired digit ignored; null gives the empty identity.
std::vector<uint8_t> decode_program_identity(const char* text);

enum class RetainFileState {
  Missing,
  Unreadable,    // exists but cannot be read (the library cannot either)
  TooLarge,      // larger than any retain file: the library refuses it unread
  Damaged,       // fails the CRC check
  TooShort,      // intact, but too short for its header or its identity
  Ours,          // intact, this identity and this data size
  OtherIdentity, // intact, another program's
  OtherSize,     // intact, this identity but another data size or layout
};

struct RetainFile {
  std::string name;
  RetainFileState state = RetainFileState::Missing;
  std::string why;               // Unreadable, TooLarge, Damaged, TooShort: the reason
  std::vector<uint8_t> identity; // the whole identity of its header
  uint32_t data_size = 0;
  uint64_t length = 0;
  int64_t modified = 0; // seconds since the Unix epoch
  std::string kept_as;  // renamed by --retain-replace
};

// Reads and classifies one file of the current directory.
RetainFile inspect_retain_file(const std::string& name, const RetainExpectation& expected);

// "0A1B2C", or "none" for the empty identity.
std::string identity_text(const std::vector<uint8_t>& identity);

class RetainGuard {
public:
  // Reads both files of the current directory. `directory` only names it
  // in messages.
  RetainGuard(const RetainExpectation& expected, std::string directory);

  // Before startPLC. True when the start may go on: no file of another
  // program, or --retain-replace (`replace`) has kept them under a dated
  // name. False with the reasons (one line per file, then what to
  // do) in `refusal`. `notes` gets a line per file kept.
  bool allow_start(bool replace, std::vector<std::string>& notes, std::vector<std::string>& refusal);

  // After startPLC: says where the retained values came from, as the
  // "retain" event ({"restored": file or null, "saved": time, "not_used":
  // {file: reason}, "reasons": {file: code}, "retains": bytes}; the codes are
  // those of RetainNotUsed). When the primary was not used (the last save is
  // lost) its text goes to standard error, as a warning. Nothing for a
  // program that retains nothing in a directory without files.
  void report_restore(Output& output) const;
  // The same reading, for the retain state (status, --stats, web console);
  // none for a program that retains nothing.
  std::optional<RetainStart> start_reading() const;

  const RetainFile& primary() const { return files_[0]; }
  const RetainFile& backup() const { return files_[1]; }

private:
  std::string describe(const RetainFile& file) const;
  bool keep_aside(RetainFile& file, std::string& error);

  RetainExpectation expected_;
  std::string directory_;
  RetainFile files_[2];
};

} // namespace host
