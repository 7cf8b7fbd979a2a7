// Helpers of the retain tests: the two files on disk, files built by hand
// with an independent CRC-32 (zlib's), and the level-1 warning.
#pragma once

#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plc_runtime.h"
#include "retain_store.h"
#include "sim_control.h"

using Bytes = std::vector<uint8_t>;

inline const char kPrimary[] = "retain_buffer_file";
inline const char kBackup[] = "retain_buffer_file.bak";

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One cycle on the simulated platform, then the wait for the retain writer
// to finish what the cycle handed it.
inline bool run_cycle() {
  const bool ran = sim_run_cycle();
  retain_writer_wait_idle();
  return ran;
}

inline bool file_exists(const char* name) { return std::filesystem::exists(name); }

inline Bytes read_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const char* name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void remove_retain_files() {
  std::filesystem::remove_all(kPrimary);
  std::filesystem::remove_all(kBackup);
  std::filesystem::remove_all(kRetainTempFile);
  std::filesystem::remove_all(kRetainInvalidFile);
}

inline uint32_t zlib_crc(const Bytes& bytes, size_t count) {
  return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(count)));
}

inline void append_le32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline uint32_t le32_at(const Bytes& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// A retain file as the store writes it, its CRC computed by zlib.
inline Bytes retain_file(uint32_t data_size_word, const Bytes& identity, const Bytes& data) {
  Bytes file;
  append_le32(file, data_size_word);
  append_le32(file, static_cast<uint32_t>(identity.size()));
  file.insert(file.end(), identity.begin(), identity.end());
  file.insert(file.end(), data.begin(), data.end());
  append_le32(file, zlib_crc(file, file.size()));
  return file;
}

// The last 4 bytes are the zlib CRC-32 of everything before them.
inline bool crc_intact(const Bytes& file) {
  return file.size() >= 4 && le32_at(file, file.size() - 4) == zlib_crc(file, file.size() - 4);
}

// The log rings are a separate piece of the runtime; until they are linked in,
// LogMessage stores nothing and the warning cannot be observed.
inline bool log_rings_present() {
  const uint32_t before = GetLogCount(3);
  LogMessage(3, "probe", 5);
  return GetLogCount(3) == before + 1;
}

inline const char kRetainWarning[] = "RETAIN memory invalid - defaults used";

// Level-1 records that are the retain warning, length and terminating zero
// included.
inline int retain_warnings() {
  int found = 0;
  for (uint32_t index = 0; index < GetLogCount(1); ++index) {
    char text[64] = {};
    uint32_t tick = 0;
    int32_t seconds = 0, nanoseconds = 0;
    const uint32_t length = GetLogMessage(1, index, text, sizeof text, &tick, &seconds, &nanoseconds);
    if (length == 38 && text[37] == '\0' && strcmp(text, kRetainWarning) == 0)
      ++found;
  }
  return found;
}

// The level-1 records from index `first` on, as texts.
inline std::vector<std::string> level1_records(uint32_t first = 0) {
  std::vector<std::string> records;
  for (uint32_t index = first; index < GetLogCount(1); ++index) {
    char text[300] = {};
    uint32_t tick = 0;
    int32_t seconds = 0, nanoseconds = 0;
    const uint32_t length = GetLogMessage(1, index, text, sizeof text - 1, &tick, &seconds, &nanoseconds);
    if (length > 0)
      records.emplace_back(text);
  }
  return records;
}

// How many of `records` contain `part`.
inline int count_containing(const std::vector<std::string>& records, const std::string& part) {
  int found = 0;
  for (const std::string& record : records)
    found += record.find(part) != std::string::npos ? 1 : 0;
  return found;
}
