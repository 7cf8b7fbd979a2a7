// Counting replacements for the C allocator. Every entry point forwards to
// glibc's own allocator through its __libc_ aliases, so blocks from either
// side can be freed by the other, and allocations made inside libc itself
// (fopen's FILE, for one) are counted as well.
#include "alloc_counter.h"

#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

static atomic_uint_fast64_t allocations;
static atomic_uint_fast64_t frees;
// The calling thread's own calls (static TLS of the executable: reading it
// allocates nothing).
static _Thread_local uint64_t thread_allocations;
static _Thread_local uint64_t thread_frees;

static void count_allocation(void) {
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  ++thread_allocations;
}

uint64_t alloc_counter_allocations(void) { return atomic_load_explicit(&allocations, memory_order_relaxed); }
uint64_t alloc_counter_frees(void) { return atomic_load_explicit(&frees, memory_order_relaxed); }
uint64_t alloc_counter_thread_allocations(void) { return thread_allocations; }
uint64_t alloc_counter_thread_frees(void) { return thread_frees; }

void* malloc(size_t size) {
  count_allocation();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  count_allocation();
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  count_allocation();
  return __libc_realloc(block, size);
}

void free(void* block) {
  if (block) {
    atomic_fetch_add_explicit(&frees, 1, memory_order_relaxed);
    ++thread_frees;
  }
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
  count_allocation();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  count_allocation();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
  count_allocation();
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0)
    return EINVAL;
  void* result = __libc_memalign(alignment, size);
  if (!result)
    return ENOMEM;
  *block = result;
  return 0;
}

void* valloc(size_t size) {
  count_allocation();
  return __libc_memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

void* pvalloc(size_t size) {
  count_allocation();
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return __libc_memalign(page, (size + page - 1) / page * page);
}
