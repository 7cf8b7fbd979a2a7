// Retain writer: puts the images that the cycle fills on disk, on a thread of
// normal priority, so the PLC thread never waits for a file.
//
// Hand-over. Three static image slots: the one the cycle fills, the one the
// writer writes, and one between them. The cycle swaps its full slot with the
// middle one (one atomic exchange, no lock, no wait) and wakes the writer with
// a semaphore release; an image still waiting in the middle is thereby
// replaced by the newer one and counted. The writer swaps its slot with the
// middle one when the middle holds a new image.
//
// A save on disk. The new file is written whole under a temporary name and
// synced; then the previous primary, if it is known valid, becomes the
// backup; then the new file is renamed over the primary. On Linux the
// directory is synced after each create and rename. So at every moment the
// disk holds a complete primary or, between the two renames, no primary and
// the previous one as the backup: a start after a crash or a power cut never
// meets a partial primary that was the only copy. An object in the primary's
// place that a rename cannot replace (a directory) is moved aside to
// retain_buffer_file.invalid first, never over the backup.
//
// Failures. The first failing save logs one level-1 record with the step and
// the system's reason; the first one that succeeds again logs another. A
// failed create also prints its line on standard error, every time.
#include <stdio.h>

#include <atomic>

#include "platform.h"
#include "retain_store.h"
#include "runtime_internal.h"

bool retain_syncs_enabled = true;

namespace {

struct ImageSlot {
  uint8_t bytes[kRetainFileCapacity];
  uint32_t length;
};
constexpr uint32_t kFresh = 4; // in `middle`: the slot holds an image the writer has not taken

ImageSlot slots[3];
uint32_t filling = 0; // the saving thread's slot
std::atomic<uint32_t> middle{1};
uint32_t writing = 2; // the writer's slot

PlcHandle writer_thread = nullptr;
PlcHandle wake_sem = nullptr; // released with every image handed over, and to stop
PlcHandle done_sem = nullptr; // released after every image written
std::atomic<bool> writer_running{false};
std::atomic<bool> stopping{false};

std::atomic<uint64_t> handed_over{0};
std::atomic<uint64_t> written{0};
std::atomic<uint64_t> failed{0};
std::atomic<uint64_t> replaced{0};

// Saving fails since the last record said so.
bool failing = false;

struct Failure {
  const char* step;
  const char* file;
  uint32_t code;
};

bool fail_at(Failure& failure, const char* step, const char* file) {
  failure = Failure{step, file, plat_last_error()};
  return false;
}

bool sync_directory(Failure& failure) {
  return !retain_syncs_enabled || plat_dir_sync() || fail_at(failure, "sync the directory of", rb_file);
}

// The complete new file under the temporary name, synced, its name synced.
bool write_temporary(const uint8_t* bytes, uint32_t length, Failure& failure) {
  PlatFile* file = plat_file_create(kRetainTempFile);
  if (!file) {
    fprintf(stderr, "Failed to create retain file : %s\n", rb_file);
    return fail_at(failure, "create", kRetainTempFile);
  }
  bool ok = plat_file_write(file, bytes, length) || fail_at(failure, "write", kRetainTempFile);
  ok = ok && (!retain_syncs_enabled || plat_file_sync(file) || fail_at(failure, "sync", kRetainTempFile));
  const bool closed = plat_file_close(file);
  ok = ok && (closed || fail_at(failure, "close", kRetainTempFile));
  if (!ok) {
    plat_file_remove(kRetainTempFile);
    return false;
  }
  return sync_directory(failure);
}

// The previous primary becomes the backup, if it is known valid. A failure
// is told, but the save goes on: the primary is still replaced whole.
bool rotate_primary(Failure& failure) {
  if (!retain_primary_known_valid)
    return true;
  if (plat_file_rename(rb_file, rb_file_bckp)) {
    retain_primary_known_valid = false;
    return sync_directory(failure);
  }
  if (plat_path_kind(rb_file) == PlatPathKind::Missing)
    return true; // removed by someone else: nothing to keep
  return fail_at(failure, "rename to the backup", rb_file);
}

// A directory in the primary's place: moved aside, so the new file can take
// the name (an old object under the aside name that is a file goes first).
bool move_primary_aside(Failure& failure) {
  if (plat_path_kind(kRetainInvalidFile) == PlatPathKind::Regular)
    plat_file_remove(kRetainInvalidFile);
  if (!plat_file_rename(rb_file, kRetainInvalidFile))
    return fail_at(failure, "move aside to retain_buffer_file.invalid", rb_file);
  retain_report("Retain file %s is a directory: moved aside to %s", rb_file, kRetainInvalidFile);
  return true;
}

bool replace_primary(Failure& failure) {
  bool renamed = plat_file_rename(kRetainTempFile, rb_file);
  if (!renamed) {
    if (plat_path_kind(rb_file) != PlatPathKind::Directory)
      return fail_at(failure, "rename to", rb_file);
    if (!move_primary_aside(failure))
      return false;
    renamed = plat_file_rename(kRetainTempFile, rb_file);
    if (!renamed)
      return fail_at(failure, "rename to", rb_file);
  }
  retain_primary_known_valid = true;
  return sync_directory(failure);
}

bool save_to_disk(const uint8_t* bytes, uint32_t length, Failure& failure) {
  if (!write_temporary(bytes, length, failure))
    return false;
  Failure rotation{};
  const bool rotated = rotate_primary(rotation);
  if (!replace_primary(failure))
    return false;
  if (!rotated)
    failure = rotation;
  return rotated;
}

void tell(bool saved, const Failure& failure) {
  if (!saved && !failing) {
    char reason[128];
    plat_error_text(failure.code, reason, sizeof reason);
    retain_report("Retain save failing: %s %s: %s", failure.step, failure.file, reason);
  } else if (saved && failing) {
    retain_report("Retain saves succeed again");
  }
  failing = !saved;
}

void write_image(const ImageSlot& slot) {
  Failure failure{};
  const bool saved = save_to_disk(slot.bytes, slot.length, failure);
  tell(saved, failure);
  (saved ? written : failed).fetch_add(1);
}

// Takes the middle slot when it holds a new image.
bool take_image() {
  if ((middle.load(std::memory_order_acquire) & kFresh) == 0)
    return false;
  writing = middle.exchange(writing, std::memory_order_acq_rel) & ~kFresh;
  return true;
}

int writer_main(void*) {
  plat_thread_normal_priority();
  for (;;) {
    const bool stop = stopping.load(std::memory_order_acquire);
    if (take_image()) {
      write_image(slots[writing]);
      plat_sem_release(done_sem);
      continue;
    }
    if (stop)
      return 0;
    plat_sem_wait(wake_sem);
  }
}

void close_handles() {
  plat_thread_close(writer_thread);
  plat_sem_close(wake_sem);
  plat_sem_close(done_sem);
  writer_thread = wake_sem = done_sem = nullptr;
}

} // namespace

void retain_writer_start() {
  if (retain_info.data_size == 0 || writer_running.load())
    return;
  stopping.store(false);
  // An image handed over while no writer ran was written at once; none waits.
  middle.store(middle.load() & ~kFresh);
  wake_sem = plat_sem_create(0, 1);
  done_sem = plat_sem_create(0, 1);
  writer_thread = wake_sem && done_sem ? plat_thread_create(writer_main, nullptr) : nullptr;
  if (!writer_thread) {
    const unsigned code = plat_last_error();
    close_handles();
    retain_report("Retain writer not started (error %u): the cycle writes the saves itself", code);
    return;
  }
  writer_running.store(true);
}

void retain_writer_stop() {
  if (!writer_running.load())
    return;
  stopping.store(true, std::memory_order_release);
  plat_sem_release(wake_sem);
  plat_thread_join(writer_thread);
  writer_running.store(false);
  close_handles();
}

uint8_t* retain_image() { return slots[filling].bytes; }

void retain_image_hand_over(uint32_t length) {
  ImageSlot& slot = slots[filling];
  slot.length = length;
  handed_over.fetch_add(1);
  if (!writer_running.load(std::memory_order_relaxed)) {
    write_image(slot);
    return;
  }
  const uint32_t previous = middle.exchange(filling | kFresh, std::memory_order_acq_rel);
  if ((previous & kFresh) != 0)
    replaced.fetch_add(1);
  filling = previous & ~kFresh;
  plat_sem_release(wake_sem);
}

RetainSaveCounts retain_save_counts() {
  return RetainSaveCounts{handed_over.load(), written.load(), failed.load(), replaced.load()};
}

void retain_writer_wait_idle() {
  if (!writer_running.load())
    return;
  while (written.load() + failed.load() + replaced.load() < handed_over.load())
    plat_sem_wait(done_sem);
}
