// Retain file store. (Placeholder until the store lands.)
#include "runtime_internal.h"

extern "C" {
// Placeholders that keep no data: Retain discards what it is given, GenerateCRC32Sum returns its
// seed for any input, and CheckRetainBuffer answers 1 while the other checks answer 0.
RetainInfo retain_info = {};
void* retain_buffer = nullptr;
uint32_t retain_crc = 0;
const char rb_file[] = "retain_buffer_file";
const char rb_file_bckp[] = "retain_buffer_file.bak";

uint32_t GenerateCRC32Sum(const void*, uint32_t, uint32_t seed) { return seed; }
void InitRetain(void) {}
int CheckRetainBuffer(void) { return 1; }
int CheckRetainFile(const char*) { return 0; }
int CheckFileCRC(void*) { return 0; }
int CheckFilehash(void) { return 0; }
// Leaves the destination untouched, so the caller's memory keeps the value it had.
void Remind(uint32_t, uint32_t, void*) {}
int RetainSaveNeeded(void) { return 0; }
void InValidateRetainBuffer(void) {}
void Retain(uint32_t, uint32_t, const void*) {}
void ValidateRetainBuffer(void) {}
void CleanupRetain(void) {}
}
