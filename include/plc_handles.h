/* The platform's opaque objects as the runtime exports them. Kept apart from
 * plc_types.h, whose IEC type names (BOOL, INT, UINT, DWORD...) clash with
 * the Windows headers: the platform layer and Windows hosts include only this. */
#ifndef BREVANTI_PLC_HANDLES_H
#define BREVANTI_PLC_HANDLES_H

#include <stdint.h>

/* Opaque storage for the platform's critical section (Atomic64CS). */
typedef union PlcCriticalSection {
  unsigned char opaque[64];
  uint64_t align_u64_;
  void* align_ptr_;
} PlcCriticalSection;

/* A platform object: semaphore, timer or thread. Null when absent. */
typedef void* PlcHandle;

#endif
