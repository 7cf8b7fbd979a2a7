// Process-wide count of heap allocation calls, for checking that a code path
// allocates nothing. alloc_counter.c replaces malloc and its relatives in the
// benchmark executable; operator new reaches them too, since libstdc++'s
// operator new calls malloc.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Calls to malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc,
// valloc and pvalloc (and so operator new) since the process started.
uint64_t alloc_counter_allocations(void);
// Calls to free with a non-null pointer.
uint64_t alloc_counter_frees(void);
// The same, made by the calling thread only.
uint64_t alloc_counter_thread_allocations(void);
uint64_t alloc_counter_thread_frees(void);

#ifdef __cplusplus
}
#endif
