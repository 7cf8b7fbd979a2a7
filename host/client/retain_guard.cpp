/*
 * Decides whether a program may start over the retain files in its working directory, and tells
 * which of them its retained values come from. Constructing the guard inspects the primary and the
 * backup once and keeps a state for each; the later steps work from those states and do not read
 * the files again. allow_start comes next, because it may rename files of another identity or
 * layout and records the new name in `kept_as`. start_reading and report_restore then treat a
 * renamed file as not usable, so calling them earlier would give other reasons.
 */
#include "retain_guard.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "host_platform.h"

namespace host {

namespace {

// The order matters: files_[0] is the primary and files_[1] the backup throughout the guard.
constexpr const char* kFileNames[2] = {"retain_buffer_file", "retain_buffer_file.bak"};
// The CRC-32 of an intact file, its own trailing CRC included.
constexpr uint32_t kIntactResidue = 0x2144DF1Cu;
// kHeaderWords counts bytes: two 32-bit little-endian numbers, the data size and the identity
// length. The identity, the data and the CRC follow, so 16 bytes of identity and 100 of data make
// a file of 8 + 16 + 100 + 4 = 128 bytes.
constexpr uint64_t kHeaderWords = 8, kCrcSize = 4;
// The largest file the library writes or reads back (header, data and CRC).
constexpr uint64_t kRetainFileCapacity = uint64_t{32} * 1024;

// Put together byte by byte, so the result depends neither on the host's byte order nor on
// alignment: 64 00 00 00 in hex gives 100.
uint32_t le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

std::string bytes_text(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string local_time_text(int64_t seconds) {
  const tm parts = platform::local_time(static_cast<time_t>(seconds));
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Now in UTC as 20261222T123005Z.
std::string utc_stamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  // Cutting to whole days leaves the time of day as the difference. The stamp has no colons, which
  // Windows does not allow in file names.
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(now - day);
  char text[32];
  snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02lldZ", static_cast<int>(date.year()),
           static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
           static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
           static_cast<long long>(time.seconds().count()));
  return text;
}

// The file's whole CRC-32 and its first `keep` bytes, read once in chunks.
bool read_file(std::ifstream& in, const RetainExpectation& expected, uint64_t keep,
               std::vector<uint8_t>& head, uint32_t& crc) {
  crc = 0;
  char chunk[65536];
  // The last, short read sets eofbit and failbit but still delivers its bytes, so gcount decides
  // whether there is something to process, and the loop ends on the next test.
  while (in) {
    in.read(chunk, sizeof chunk);
    const std::streamsize n = in.gcount();
    if (n <= 0)
      break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk);
    // The CRC so far is passed back in, so the chunks give the same result as one pass over the
    // whole file.
    crc = expected.crc32(bytes, static_cast<uint32_t>(n), crc);
    if (head.size() < keep)
      head.insert(head.end(), bytes,
                  bytes + std::min<uint64_t>(keep - head.size(), static_cast<uint64_t>(n)));
  }
  // Without eofbit the loop ended on a read error, and `head` and `crc` cover only part of the
  // file.
  return in.eof();
}

} // namespace

// Two hex digits make one byte, and an odd last digit is dropped: "0AFF1" gives 0A FF. Null gives
// an empty identity.
std::vector<uint8_t> decode_program_identity(const char* text) {
  std::vector<uint8_t> identity;
  if (!text)
    return identity;
  const size_t count = strlen(text) / 2;
  for (size_t i = 0; i < count; ++i) {
    unsigned int value = 0;
    sscanf(text + 2 * i, "%02X", &value);
    identity.push_back(static_cast<uint8_t>(value));
  }
  return identity;
}

// The reverse of decode_program_identity, in upper case, except that an empty identity reads
// "none".
std::string identity_text(const std::vector<uint8_t>& identity) {
  if (identity.empty())
    return "none";
  std::string text;
  char pair[3];
  for (uint8_t byte : identity) {
    snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  return text;
}

// Goes from the cheapest check to the most specific, and `state` is set ahead of each group of
// checks to what an early return there must report. The header is interpreted only after the CRC
// has matched, and the sizes are compared only once the identity agrees.
RetainFile inspect_retain_file(const std::string& name, const RetainExpectation& expected) {
  namespace fs = std::filesystem;
  RetainFile file;
  file.name = name;
  std::error_code error;
  const fs::file_status status = fs::status(name, error);
  // Tested before `error`, because a file that does not exist may set that as well and would then
  // count as unreadable.
  if (status.type() == fs::file_type::not_found) {
    file.state = RetainFileState::Missing;
    return file;
  }
  file.state = RetainFileState::Unreadable;
  if (!error && !fs::is_regular_file(status)) {
    file.why = fs::is_directory(status) ? "it is a directory" : "it is not a regular file";
    return file;
  }
  if (!error)
    file.length = fs::file_size(name, error);
  if (!error) {
    // The file clock may have another epoch than the system clock; after the conversion `modified`
    // counts seconds since 1970, as local_time_text expects.
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(name, error));
    file.modified = std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count();
  }
  if (error) {
    file.why = error.message();
    return file;
  }
  // The library refuses such a file unread; so does the guard, which keeps
  // the start bounded for a huge (a sparse) file.
  if (file.length > kRetainFileCapacity) {
    file.state = RetainFileState::TooLarge;
    file.why = "it is " + bytes_text(file.length) + " long, larger than any retain file (" +
               bytes_text(kRetainFileCapacity) + ")";
    return file;
  }
  // Binary, since newline translation on Windows would change the bytes and with them the CRC.
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    file.why = "it cannot be opened for reading";
    return file;
  }
  // The whole file (at most kRetainFileCapacity): its header and the whole
  // identity, which a refusal shows, so that the operator learns which --id
  // the files belong to.
  const uint64_t keep = file.length;
  std::vector<uint8_t> head;
  uint32_t crc = 0;
  if (!read_file(in, expected, keep, head, crc)) {
    file.why = "a read failed";
    return file;
  }
  file.state = RetainFileState::Damaged;
  // Running the CRC over the data and its own stored CRC gives the same constant for every intact
  // file, so the stored value need not be located first.
  if (crc != kIntactResidue) {
    file.why = "its CRC does not match (a save was cut off, or the file was damaged)";
    return file;
  }
  // Four zero bytes pass the CRC test: the CRC-32 of nothing is 0.
  file.state = RetainFileState::TooShort;
  // From here on the file has at least 12 bytes, so both header numbers can be read.
  if (file.length < kHeaderWords + kCrcSize) {
    file.why = "it is " + bytes_text(file.length) + " long, too short for a retain file";
    return file;
  }
  file.data_size = le32(head.data());
  const uint64_t id_length = le32(head.data() + 4);
  // Added in 64 bits, so that even an identity length near 4 GiB cannot wrap around and pass. In a
  // file of 128 bytes a length of 120 needs 8 + 120 + 4 = 132 and is refused.
  if (kHeaderWords + id_length + kCrcSize > file.length) {
    file.why = "its identity length " + std::to_string(id_length) + " does not fit in its " +
               bytes_text(file.length);
    return file;
  }
  file.identity.assign(head.begin() + kHeaderWords,
                       head.begin() + static_cast<ptrdiff_t>(kHeaderWords + id_length));
  if (file.identity != expected.identity) {
    file.state = RetainFileState::OtherIdentity;
    return file;
  }
  // The header must account for the whole file: with 16 bytes of identity and 100 of data, any
  // length but 128 disagrees.
  const bool layout_agrees = file.length == kHeaderWords + id_length + file.data_size + kCrcSize;
  // OtherSize covers two cases, another data size and a length that contradicts the header. Only
  // the second sets `why`, which is how describe tells them apart.
  file.state = file.data_size == expected.data_size && layout_agrees ? RetainFileState::Ours
                                                                     : RetainFileState::OtherSize;
  if (!layout_agrees)
    file.why = "its length does not agree with its header";
  return file;
}

// The names are relative, so the files are looked up in the process's current directory;
// `directory_` supplies the wording of the messages.
RetainGuard::RetainGuard(const RetainExpectation& expected, std::string directory)
    : expected_(expected), directory_(std::move(directory)) {
  for (int i = 0; i < 2; ++i)
    files_[i] = inspect_retain_file(kFileNames[i], expected_);
}

// Meant for the two states that allow_start collects: whatever is not OtherIdentity is worded as
// this program's identity with changed variables.
std::string RetainGuard::describe(const RetainFile& file) const {
  const std::string what = bytes_text(file.data_size) + " of retained data (" + bytes_text(file.length) +
                           ", saved " + local_time_text(file.modified) + ")";
  const std::string ours = "this program is identity " + identity_text(expected_.identity) + " and retains " +
                           bytes_text(expected_.data_size);
  if (file.state == RetainFileState::OtherIdentity)
    return file.name + " in " + directory_ + " belongs to another program: identity " +
           identity_text(file.identity) +
           (file.identity.empty() ? "" : " (" + bytes_text(file.identity.size()) + ")") + ", " + what + "; " +
           ours;
  return file.name + " in " + directory_ + " has this program's identity " + identity_text(file.identity) +
         " but " + what + (file.why.empty() ? "" : ", and " + file.why) + "; " + ours +
         ": the retained variables have changed";
}

// Leaves `state` as it was; a filled `kept_as` is what marks the file as moved away.
bool RetainGuard::keep_aside(RetainFile& file, std::string& error) {
  const std::string base = file.name + ".replaced-" + utc_stamp();
  std::string target = base;
  std::error_code exists_error;
  // A rename can replace an existing target, so a free name is sought first: a second replacement
  // within the same second gets "-2", the next "-3". If exists fails it returns false, the loop
  // ends, and the rename reports the trouble.
  for (int n = 2; std::filesystem::exists(target, exists_error); ++n)
    target = base + "-" + std::to_string(n);
  std::error_code rename_error;
  std::filesystem::rename(file.name, target, rename_error);
  if (rename_error) {
    error = "--retain-replace: cannot rename " + file.name + " to " + target + " in " + directory_ + ": " +
            rename_error.message();
    return false;
  }
  file.kept_as = target;
  return true;
}

bool RetainGuard::allow_start(bool replace, std::vector<std::string>& notes,
                              std::vector<std::string>& refusal) {
  // A program without retained variables never reads or writes the files.
  if (expected_.data_size == 0)
    return true;
  // Only intact files with another identity or layout hold up the start. Missing, damaged and
  // unreadable ones do not, and report_restore names them later.
  std::vector<RetainFile*> foreign;
  for (RetainFile& file : files_)
    if (file.state == RetainFileState::OtherIdentity || file.state == RetainFileState::OtherSize)
      foreign.push_back(&file);
  if (foreign.empty())
    return true;
  if (!replace) {
    for (const RetainFile* file : foreign)
      refusal.push_back(describe(*file));
    refusal.push_back("not started, so that the library does not overwrite " +
                      std::string(foreign.size() == 1 ? "it" : "them") +
                      ": run this program in another --workdir, or give --retain-replace to keep " +
                      (foreign.size() == 1 ? "it" : "them") + " under a dated name and start without " +
                      (foreign.size() == 1 ? "it" : "them"));
    return false;
  }
  // The first failed rename stops the start; a file renamed before it keeps its new name.
  for (RetainFile* file : foreign) {
    const std::string description = describe(*file);
    std::string error;
    if (!keep_aside(*file, error)) {
      refusal.push_back(error);
      return false;
    }
    notes.push_back("--retain-replace: " + description + "; kept as " + file->kept_as);
  }
  platform::sync_directory("."); // the renames are durable only then
  return true;
}

namespace {

std::string not_used_because(const RetainFile& file) {
  // Asked first, because a renamed file still carries the state from its inspection.
  if (!file.kept_as.empty())
    return "it was another program's, kept as " + file.kept_as;
  switch (file.state) {
  case RetainFileState::Missing:
    return "it is missing";
  case RetainFileState::Unreadable:
    return "it cannot be read: " + file.why;
  case RetainFileState::TooLarge:
  case RetainFileState::Damaged:
  case RetainFileState::TooShort:
    return file.why + "; the next save replaces it";
  default:
    return "it did not pass the check";
  }
}

// The code of RetainNotUsed for a file that was not used.
const char* reason_code(const RetainFile& file) {
  // A file renamed by keep_aside is still reported by its inspected state, so it gives "layout" or
  // "identity".
  switch (file.state) {
  case RetainFileState::Missing:
    return "missing";
  case RetainFileState::Unreadable:
    return "unreadable";
  case RetainFileState::TooLarge:
    return "size";
  case RetainFileState::Damaged:
    return "crc";
  case RetainFileState::TooShort:
    return "length";
  case RetainFileState::OtherSize:
    return "layout";
  default:
    return "identity";
  }
}

bool restorable(const RetainFile& file) {
  return file.state == RetainFileState::Ours && file.kept_as.empty();
}

} // namespace

// The primary wins whenever it is restorable, and an unused backup is then not listed. With a
// damaged primary and a good backup, `not_used` holds the primary alone; with neither usable it
// holds both. No value at all means that the program retains nothing.
std::optional<RetainStart> RetainGuard::start_reading() const {
  if (expected_.data_size == 0)
    return std::nullopt;
  const RetainFile& primary = files_[0];
  const RetainFile& backup = files_[1];
  RetainStart start;
  const RetainFile* restored = restorable(primary) ? &primary : restorable(backup) ? &backup : nullptr;
  if (restored)
    start.restored = restored->name;
  // The primary when it was passed over; the backup too when neither was used.
  for (const RetainFile* file : {&primary, &backup})
    if (restored != &primary && file != restored)
      start.not_used.push_back({file->name, reason_code(*file), not_used_because(*file)});
  return start;
}

void RetainGuard::report_restore(Output& output) const {
  const RetainFile& primary = files_[0];
  const RetainFile& backup = files_[1];
  Json body = Json{{"restored", nullptr}, {"retains", expected_.data_size}};
  std::string text;
  bool lost_save = false;
  if (expected_.data_size == 0) {
    if (primary.state == RetainFileState::Missing && backup.state == RetainFileState::Missing)
      return;
    text = "retain: the program retains no variable; the retain files here are neither read nor written";
    output.emit(make_event("retain", std::move(body), std::move(text)));
    return;
  }
  // The dereference relies on the return above: start_reading gives no value only when data_size
  // is 0.
  const RetainStart start = *start_reading();
  // `start` holds just the name, so the file is found again by the same preference; the branches
  // below compare its address.
  const RetainFile* restored = !start.restored ? nullptr : restorable(primary) ? &primary : &backup;
  if (restored) {
    body["restored"] = restored->name;
    body["saved"] = local_time_text(restored->modified);
  }
  if (!start.not_used.empty()) {
    Json not_used = Json::object(), reasons = Json::object();
    for (const RetainNotUsed& file : start.not_used) {
      not_used[file.file] = file.why;
      reasons[file.file] = file.reason;
    }
    body["not_used"] = std::move(not_used);
    body["reasons"] = std::move(reasons);
  }

  if (restored == &primary) {
    text = "retain: restored from " + primary.name + ", saved " + local_time_text(primary.modified);
  } else if (restored == &backup) {
    // Falling back to the backup counts as a lost save, since the state in the primary is not the
    // one restored.
    lost_save = true;
    text = "retain: restored from the backup " + backup.name + ", saved " + local_time_text(backup.modified) +
           "; the primary " + primary.name + " was not used: " + not_used_because(primary) +
           (primary.state == RetainFileState::Missing && primary.kept_as.empty()
                ? " (a save stopped after moving the last one to the backup)"
                : "");
  } else if (primary.state == RetainFileState::Missing && backup.state == RetainFileState::Missing &&
             primary.kept_as.empty() && backup.kept_as.empty()) {
    text = "retain: no retain file yet; the program starts from its initial values";
  } else {
    lost_save = true;
    text = "retain: no valid retain file; the program starts from its initial values (" + primary.name +
           ": " + not_used_because(primary) + "; " + backup.name + ": " + not_used_because(backup) + ")";
  }
  // A lost save is said on standard error; the event carries it either way.
  output.emit(make_event("retain", std::move(body), lost_save ? "" : text));
  if (lost_save)
    output.warning(text);
}

} // namespace host
