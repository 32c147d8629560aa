/* Counts the heap allocations one thread, or the whole process, makes
 * between two marks. The program's own malloc family forwards to the C
 * library's allocator; being exported from the executable, it also serves the
 * board library's and the C++ runtime's allocations. */
#include <errno.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stdlib.h>

#include "alloc_count.h"

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

static __thread int counting;
static __thread unsigned long counted;
static atomic_int countingAll;
static atomic_ulong countedAll;

void qm_alloc_count_begin(void) {
    counted = 0;
    counting = 1;
}

unsigned long qm_alloc_count_end(void) {
    counting = 0;
    return counted;
}

void qm_alloc_count_all_begin(void) {
    atomic_store(&countedAll, 0);
    atomic_store(&countingAll, 1);
}

unsigned long qm_alloc_count_all_end(void) {
    atomic_store(&countingAll, 0);
    return atomic_load(&countedAll);
}

static void note(void) {
    if (counting) ++counted;
    if (atomic_load_explicit(&countingAll, memory_order_relaxed)) {
        atomic_fetch_add_explicit(&countedAll, 1, memory_order_relaxed);
    }
}

void* malloc(size_t size) {
    note();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    note();
    return __libc_realloc(block, size);
}

void free(void* block) {
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    note();
    void* p = __libc_memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *block = p;
    return 0;
}
