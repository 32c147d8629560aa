/* Heap allocations made by the calling thread between two marks. */
#ifndef QM_BENCH_ALLOC_COUNT_H
#define QM_BENCH_ALLOC_COUNT_H

#ifdef __cplusplus
extern "C" {
#endif

void qm_alloc_count_begin(void);
/* The allocations since qm_alloc_count_begin on this thread; stops counting. */
unsigned long qm_alloc_count_end(void);
/* The same for every thread of the process (the in-process board server's). */
void qm_alloc_count_all_begin(void);
unsigned long qm_alloc_count_all_end(void);

#ifdef __cplusplus
}

// Allocations made by f on the calling thread.
template <typename F>
unsigned long allocationsOf(F&& f) {
    qm_alloc_count_begin();
    f();
    return qm_alloc_count_end();
}
#endif

#endif /* QM_BENCH_ALLOC_COUNT_H */
