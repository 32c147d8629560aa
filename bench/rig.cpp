#include "rig.h"

#include <atomic>
#include <memory>

#include "samples.h"

namespace bench {

namespace {

std::unique_ptr<board::TestRig> theRig;
std::atomic<uint64_t> answered[kBoards];

}  // namespace

void createRig() {
    theRig = std::make_unique<board::TestRig>();
    for (int n = 0; n < kBoards; ++n) theRig->add(n);
    theRig->server().setObserver([](int n, const board::LoggedRequest&) {
        if (n >= 0 && n < kBoards) answered[n].fetch_add(1);
    });
}

void destroyRig() {
    theRig.reset();
}

board::TestRig& rig() {
    return *theRig;
}

uint64_t requestsAnswered(int n) {
    return answered[n].load();
}

double pauseMs(std::initializer_list<DWORD> pauses) {
    return msOf([&] {
        for (DWORD ms : pauses) Sleep(ms);
    });
}

double pauseMs(int n, DWORD ms) {
    return msOf([&] {
        for (int i = 0; i < n; ++i) Sleep(ms);
    });
}

}  // namespace bench
