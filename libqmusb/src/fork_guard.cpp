#include "fork_guard.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>

#include "board.h"
#include "qm/hot.h"

namespace qmusb {

namespace {

std::atomic<unsigned> generation{0};

// Held across fork() by the forking thread, so the child's copy of the set
// is whole and its lock is the child's own.
std::mutex& handlesMutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<qmusb_board*>& handles() {
    static std::set<qmusb_board*> set;
    return set;
}

void beforeFork() {
    handlesMutex().lock();
}

void inParent() {
    handlesMutex().unlock();
}

void inChild() {
    generation.fetch_add(1, std::memory_order_relaxed);
    // Single-threaded here: a parent that dies leaves no connection behind
    // in a child that lives on, so its board's server lets go at once.
    for (qmusb_board* board : handles()) board->connection->abandon();
    handlesMutex().unlock();
}

// Registered when the library is loaded, so no handle can exist before it.
struct Registration {
    Registration() {
        handlesMutex();
        handles();
        pthread_atfork(beforeFork, inParent, inChild);
    }
} registration;

}  // namespace

QM_HOT unsigned forkGeneration() {
    return generation.load(std::memory_order_relaxed);
}

void rememberHandle(qmusb_board* board) {
    std::lock_guard<std::mutex> lock(handlesMutex());
    handles().insert(board);
}

void forgetHandle(qmusb_board* board) {
    std::lock_guard<std::mutex> lock(handlesMutex());
    handles().erase(board);
}

}  // namespace qmusb
