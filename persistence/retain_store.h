// The retain store inside the runtime: what its two files (retain_store.cpp,
// the start-up check, the restore and the image a save fills;
// retain_writer.cpp, the thread that writes the image) share, and what the
// walks, the tests and the benchmarks reach beyond the exported operations of
// plc_runtime.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "plc_runtime.h"

// A new primary is written whole under this name first, then renamed.
inline constexpr char kRetainTempFile[] = "retain_buffer_file.tmp";
// Where an object in the primary's place that no rename can replace (a
// directory) is moved aside.
inline constexpr char kRetainInvalidFile[] = "retain_buffer_file.invalid";

// The largest retain file (header, data and CRC) this runtime writes or
// reads back. A layout and identity that do not fit are refused at start
// with a record; a file on disk larger than this is refused unread.
inline constexpr uint32_t kRetainFileCapacity = 32 * 1024;

// ---- Start-up (retain_store.cpp) ----------------------------------------------

// The size of the retained data is summed by the layer that walks the
// variable table (GetRetainSize, the debugger's); that layer registers its
// sum from a static initialiser, so it is known from the library's load on
// and InitRetain computes it whether or not __init_debug ever ran. Until one
// is registered (a store linked without that layer) no variable is retained.
// Summed afresh by every InitRetain.
void retain_register_size(uint32_t (*retained_size)(void));
// Closes the restore source that a successful check left open, if any.
void retain_close_source();
// Allocates the identity block; a test may swap it to fail the allocation.
extern void* (*retain_identity_alloc)(size_t size);

// One level-1 log record (printf format), for the retain store's reports.
void retain_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Writer (retain_writer.cpp) --------------------------------------------------
// The cycle fills an image of the whole file and hands it to a writer thread
// of normal priority; the cycle never waits for it. While the runtime runs
// (from the end of __init_debug to CleanupRetain) an image goes to the
// writer; at any other time (a host calling the store's operations itself)
// the image is written before ValidateRetainBuffer returns. If the thread
// cannot be started, saves are written by the cycle itself (with a record).

// Starts the writer thread; CleanupRetain stops it after it has written,
// synced and closed the last image handed over.
void retain_writer_start();
void retain_writer_stop();
// The image the next save fills (kRetainFileCapacity bytes); owned by the
// thread that saves until it hands it over.
uint8_t* retain_image();
// Hands over the first `length` bytes of retain_image(). An image that still
// waits for the writer is replaced (and counted): only the newest is written.
void retain_image_hand_over(uint32_t length);

// Whether the primary on disk is one this store knows to be complete and
// valid; only such a primary is rotated into the backup. Set by the start-up
// check, then only by the thread writing files.
extern bool retain_primary_known_valid;

// Saves so far, since load.
struct RetainSaveCounts {
  uint64_t handed_over; // images completed by a cycle
  uint64_t written;     // images whose file work went through whole
  uint64_t failed;      // images whose file work failed at some step
  uint64_t replaced;    // images replaced by a newer one before the writer took them
};
RetainSaveCounts retain_save_counts();
// Blocks until every image handed over has been written or replaced (tests
// and benchmarks); at once when no writer runs.
void retain_writer_wait_idle();
// Test switch: false makes saves skip every file and directory sync, to show
// that the power-cut tests catch a store that does not sync.
extern bool retain_syncs_enabled;
