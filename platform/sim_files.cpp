// File layer of the simulated backend. Files are real files in the working
// directory, written unbuffered, so a test reads exactly what the runtime has
// written so far. Faults are injected on demand (a failing call, a process
// crash that freezes the disk mid-write), and a model of the disk beside the
// real files lets a test cut the power: what was not synced is then lost, or
// kept up to some prefix, as sim_control.h describes. Reasons are errno
// values on every system.
#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "os.h"
#include "platform.h"
#include "sim_control.h"

struct PlatFile {
  FILE* stream;
  int inode; // in the power-cut model; -1 when the file is not modelled
  size_t position;
};

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::mutex file_mutex;

// ---- Faults ---------------------------------------------------------------------

constexpr int kOps = static_cast<int>(SimFileOp::DirSync) + 1;
struct OpFault {
  int count = 0; // -1: every call
  uint32_t code = 0;
};
OpFault op_faults[kOps];

bool crash_armed = false;
int64_t crash_budget = 0;
bool disk_frozen = false;

// Power cut: steps left before the cut (-1: none armed), and whether it came.
int64_t steps_taken = 0;
int64_t steps_before_cut = -1;
bool power_off = false;

// Held: every call that changes the disk waits before it starts.
std::mutex hold_mutex;
std::condition_variable hold_changed;
bool holding = false;
int held_calls = 0;

void wait_while_held() {
  std::unique_lock<std::mutex> lock(hold_mutex);
  ++held_calls;
  hold_changed.notify_all();
  hold_changed.wait(lock, [] { return !holding; });
  --held_calls;
}

// ---- Power-cut model ------------------------------------------------------------

struct Inode {
  Bytes synced;  // what the disk holds for sure
  Bytes current; // what the file holds now
};
std::vector<Inode> inodes;

constexpr int kAbsent = -1;
constexpr int kForeign = -2; // a directory or another object the model does not follow

// For each name the model has met: the inode it names now and the inode it
// names on the disk after the last directory sync.
std::map<std::string, int> names_now;
std::map<std::string, int> names_synced;

struct DirChange {
  std::string from; // empty for a create
  std::string to;   // empty for a remove
  int inode;
};
std::vector<DirChange> unsynced_changes;

Bytes read_whole(const std::string& name) {
  Bytes bytes;
  if (FILE* stream = fopen(name.c_str(), "rb")) {
    for (int c = fgetc(stream); c != EOF; c = fgetc(stream))
      bytes.push_back(static_cast<uint8_t>(c));
    fclose(stream);
  }
  return bytes;
}

// The model learns a name the first time a call touches it: as it is on the
// disk now, synced (it was there before anything the model saw).
int learn(const std::string& name) {
  const auto known = names_now.find(name);
  if (known != names_now.end())
    return known->second;
  std::error_code error;
  const fs::file_status status = fs::status(name, error);
  int inode = kAbsent;
  if (fs::is_regular_file(status)) {
    const Bytes bytes = read_whole(name);
    inodes.push_back(Inode{bytes, bytes});
    inode = static_cast<int>(inodes.size()) - 1;
  } else if (fs::exists(status)) {
    inode = kForeign;
  }
  names_now[name] = inode;
  names_synced[name] = inode;
  return inode;
}

void apply_change(std::map<std::string, int>& names, const DirChange& change) {
  if (!change.from.empty())
    names[change.from] = kAbsent;
  if (!change.to.empty())
    names[change.to] = change.inode;
}

// A directory change; one that moves a foreign object is synced at once.
void record(const DirChange& change) {
  apply_change(names_now, change);
  if (change.inode == kForeign)
    apply_change(names_synced, change);
  else
    unsynced_changes.push_back(change);
}

void forget_model() {
  inodes.clear();
  names_now.clear();
  names_synced.clear();
  unsynced_changes.clear();
}

void write_whole(const std::string& name, const Bytes& bytes) {
  if (FILE* stream = fopen(name.c_str(), "wb")) {
    if (!bytes.empty())
      fwrite(bytes.data(), 1, bytes.size(), stream);
    fclose(stream);
  }
}

Bytes after_cut(const Inode& inode, SimUnsyncedData data) {
  if (inode.current == inode.synced || data == SimUnsyncedData::Lost)
    return inode.synced;
  if (data == SimUnsyncedData::Kept)
    return inode.current;
  return Bytes(inode.current.begin(), inode.current.begin() + static_cast<long>(inode.current.size() / 2));
}

// ---- Steps ----------------------------------------------------------------------

bool fail(uint32_t code) {
  last_error = code;
  return false;
}

// Every call of the layer starts here: false (with the reason set) when an
// injected fault, the crash freeze or the power cut stops it.
bool step_allowed(SimFileOp op, bool counts_as_step) {
  if (power_off)
    return fail(EIO);
  if (counts_as_step) {
    if (steps_before_cut == 0) {
      power_off = true;
      return fail(EIO);
    }
    if (steps_before_cut > 0)
      --steps_before_cut;
    ++steps_taken;
  }
  OpFault& fault = op_faults[static_cast<int>(op)];
  if (fault.count != 0) {
    if (fault.count > 0)
      --fault.count;
    return fail(fault.code);
  }
  if (disk_frozen && op != SimFileOp::OpenRead && op != SimFileOp::Read && op != SimFileOp::Close)
    return fail(EROFS);
  return true;
}

bool system_result(const std::error_code& error) {
  if (!error)
    return true;
  return fail(static_cast<uint32_t>(error.default_error_condition().value()));
}

} // namespace

// ---- Backend calls ----------------------------------------------------------------

PlatFile* plat_file_open_read(const char* path) {
  std::lock_guard<std::mutex> guard(file_mutex);
  if (!step_allowed(SimFileOp::OpenRead, false))
    return nullptr;
  // The kind is checked before the open, so a FIFO is never opened at all.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) {
    fail(ENOENT);
    return nullptr;
  }
  if (!fs::is_regular_file(status)) {
    fail(PLAT_ERROR_NOT_REGULAR);
    return nullptr;
  }
  FILE* stream = fopen(path, "rb");
  if (!stream) {
    fail(static_cast<uint32_t>(errno));
    return nullptr;
  }
  return new PlatFile{stream, -1, 0};
}

PlatFile* plat_file_create(const char* path) {
  wait_while_held();
  std::lock_guard<std::mutex> guard(file_mutex);
  if (!step_allowed(SimFileOp::Create, true))
    return nullptr;
  const std::string name = path;
  const int existing = learn(name);
  FILE* stream = fopen(path, "wb");
  if (!stream) {
    fail(static_cast<uint32_t>(errno));
    return nullptr;
  }
  setvbuf(stream, nullptr, _IONBF, 0);
  int inode = existing;
  if (inode >= 0) {
    inodes[static_cast<size_t>(inode)].current.clear(); // truncated in place: a data change
  } else {
    inodes.push_back(Inode{});
    inode = static_cast<int>(inodes.size()) - 1;
    record(DirChange{"", name, inode});
  }
  return new PlatFile{stream, inode, 0};
}

int64_t plat_file_size(PlatFile* file) {
  std::lock_guard<std::mutex> guard(file_mutex);
  if (!file)
    return fail(EBADF), -1;
  fseek(file->stream, 0, SEEK_END);
  return ftell(file->stream);
}

int64_t plat_file_read(PlatFile* file, uint64_t offset, void* buffer, size_t size) {
  std::lock_guard<std::mutex> guard(file_mutex);
  if (!file)
    return fail(EBADF), -1;
  if (!step_allowed(SimFileOp::Read, false) || fseek(file->stream, static_cast<long>(offset), SEEK_SET) != 0)
    return -1;
  const size_t count = fread(buffer, 1, size, file->stream);
  if (count == 0 && ferror(file->stream))
    return fail(EIO), -1;
  return static_cast<int64_t>(count);
}

bool plat_file_write(PlatFile* file, const void* buffer, size_t size) {
  wait_while_held();
  std::lock_guard<std::mutex> guard(file_mutex);
  if (!file)
    return fail(EBADF);
  if (!step_allowed(SimFileOp::Write, true))
    return false;
  size_t allowed = size;
  if (crash_armed && static_cast<int64_t>(size) > crash_budget) {
    // The first write that does not fit is cut at the limit: the crash.
    allowed = static_cast<size_t>(crash_budget);
    disk_frozen = true;
  }
  if (crash_armed)
    crash_budget -= static_cast<int64_t>(allowed);
  const size_t written = allowed == 0 ? 0 : fwrite(buffer, 1, allowed, file->stream);
  if (file->inode >= 0 && written > 0) {
    Bytes& current = inodes[static_cast<size_t>(file->inode)].current;
    current.resize(std::max(current.size(), file->position + written));
    std::copy_n(static_cast<const uint8_t*>(buffer), written,
                current.begin() + static_cast<long>(file->position));
  }
  file->position += written;
  if (written < size)
    return fail(disk_frozen ? EROFS : ENOSPC);
  return true;
}

bool plat_file_sync(PlatFile* file) {
  wait_while_held();
  std::lock_guard<std::mutex> guard(file_mutex);
  if (!file)
    return fail(EBADF);
  if (!step_allowed(SimFileOp::Sync, true))
    return false;
  if (file->inode >= 0) {
    Inode& inode = inodes[static_cast<size_t>(file->inode)];
    inode.synced = inode.current;
  }
  return true;
}

bool plat_file_close(PlatFile* file) {
  wait_while_held();
  std::lock_guard<std::mutex> guard(file_mutex);
  if (!file)
    return fail(EBADF);
  fclose(file->stream);
  delete file;
  // The handle is gone either way, as a failing close leaves it.
  return step_allowed(SimFileOp::Close, true);
}

bool plat_file_rename(const char* from, const char* to) {
  wait_while_held();
  std::lock_guard<std::mutex> guard(file_mutex);
  if (!step_allowed(SimFileOp::Rename, true))
    return false;
  const int inode = learn(from);
  learn(to);
  std::error_code error;
  // A regular file replaces an existing one on every system (the C runtime's
  // rename on Windows would refuse); a directory in the way is not replaced.
  if (fs::is_directory(to, error) && !fs::is_directory(from, error))
    return fail(EISDIR);
  fs::rename(from, to, error);
  if (!system_result(error))
    return false;
  record(DirChange{from, to, inode});
  return true;
}

bool plat_file_remove(const char* path) {
  wait_while_held();
  std::lock_guard<std::mutex> guard(file_mutex);
  if (!step_allowed(SimFileOp::Remove, true))
    return false;
  const int inode = learn(path);
  if (remove(path) != 0)
    return fail(static_cast<uint32_t>(errno));
  record(DirChange{path, "", inode == kForeign ? kForeign : kAbsent});
  return true;
}

PlatPathKind plat_path_kind(const char* path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status))
    return PlatPathKind::Missing;
  if (fs::is_regular_file(status))
    return PlatPathKind::Regular;
  return fs::is_directory(status) ? PlatPathKind::Directory : PlatPathKind::Other;
}

bool plat_dir_sync() {
  wait_while_held();
  std::lock_guard<std::mutex> guard(file_mutex);
  if (!step_allowed(SimFileOp::DirSync, true))
    return false;
  names_synced = names_now;
  unsynced_changes.clear();
  return true;
}

void plat_error_text(uint32_t code, char* text, size_t size) {
  if (size == 0)
    return;
  const std::string message = code == PLAT_ERROR_NOT_REGULAR
                                  ? "not a regular file"
                                  : std::generic_category().message(static_cast<int>(code));
  snprintf(text, size, "%s", message.c_str());
}

// ---- Test controls ------------------------------------------------------------------

void sim_files_reset() {
  sim_files_hold(false);
  std::lock_guard<std::mutex> guard(file_mutex);
  for (OpFault& fault : op_faults)
    fault = OpFault{};
  crash_armed = false;
  crash_budget = 0;
  disk_frozen = false;
  steps_taken = 0;
  steps_before_cut = -1;
  power_off = false;
  forget_model();
}

void sim_files_hold(bool hold) {
  std::lock_guard<std::mutex> guard(hold_mutex);
  holding = hold;
  hold_changed.notify_all();
}

bool sim_files_wait_until_held() {
  std::unique_lock<std::mutex> lock(hold_mutex);
  return hold_changed.wait_for(lock, std::chrono::seconds(20), [] { return held_calls > 0; });
}

void sim_files_fail(SimFileOp op, uint32_t code, int count) {
  std::lock_guard<std::mutex> guard(file_mutex);
  op_faults[static_cast<int>(op)] = OpFault{count, code};
}

void sim_files_fail_open(const char* mode_prefix, int count) {
  sim_files_fail(mode_prefix[0] == 'w' ? SimFileOp::Create : SimFileOp::OpenRead, EACCES, count);
}

void sim_files_crash_after(int64_t bytes) {
  std::lock_guard<std::mutex> guard(file_mutex);
  crash_armed = true;
  crash_budget = bytes;
  disk_frozen = false;
}

void sim_files_recover() {
  std::lock_guard<std::mutex> guard(file_mutex);
  crash_armed = false;
  crash_budget = 0;
  disk_frozen = false;
}

bool sim_files_frozen() {
  std::lock_guard<std::mutex> guard(file_mutex);
  return disk_frozen;
}

void sim_files_cut_power_after(int steps) {
  std::lock_guard<std::mutex> guard(file_mutex);
  steps_before_cut = steps;
}

int64_t sim_files_steps() {
  std::lock_guard<std::mutex> guard(file_mutex);
  return steps_taken;
}

int sim_files_unsynced_directory_changes() {
  std::lock_guard<std::mutex> guard(file_mutex);
  return static_cast<int>(unsynced_changes.size());
}

void sim_files_power_on(int directory_changes_kept, SimUnsyncedData data) {
  std::lock_guard<std::mutex> guard(file_mutex);
  std::map<std::string, int> names = names_synced;
  const size_t kept =
      std::min(unsynced_changes.size(), static_cast<size_t>(std::max(directory_changes_kept, 0)));
  for (size_t i = 0; i < kept; ++i)
    apply_change(names, unsynced_changes[i]);
  for (const auto& [name, inode] : names) {
    if (inode == kForeign)
      continue;
    std::error_code error;
    if (inode == kAbsent) {
      if (fs::is_regular_file(name, error))
        fs::remove(name, error);
    } else {
      write_whole(name, after_cut(inodes[static_cast<size_t>(inode)], data));
    }
  }
  forget_model();
  steps_before_cut = -1;
  power_off = false;
}
