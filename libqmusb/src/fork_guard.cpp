#include "fork_guard.h"

#include <pthread.h>

#include <atomic>

namespace qmusb {

namespace {

std::atomic<unsigned> generation{0};

void inChild() {
    generation.fetch_add(1, std::memory_order_relaxed);
}

// Registered when the library is loaded, so no handle can exist before it.
struct Registration {
    Registration() { pthread_atfork(nullptr, nullptr, inChild); }
} registration;

}  // namespace

unsigned forkGeneration() {
    return generation.load(std::memory_order_relaxed);
}

}  // namespace qmusb
