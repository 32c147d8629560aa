#include "rig.h"

#include <atomic>
#include <memory>

#include "samples.h"

namespace bench {

namespace {

std::unique_ptr<board::TestRig> theRig;
std::unique_ptr<BareDevices> theBare;
// A cache line each: the boards' serving threads count side by side.
struct alignas(64) Count {
    std::atomic<uint64_t> value{0};
};
Count answered[kBoards];

}  // namespace

void createRig() {
    theRig = std::make_unique<board::TestRig>();
    theBare = std::make_unique<BareDevices>(kBoards);
    // Served as qmusb-sim serves them, without a request record, but for
    // the board whose record the interrupt benchmark reads.
    for (int n = 0; n < kBoards; ++n) {
        board::BoardConfig config;
        config.record = n == kRecordedBoard;
        theRig->add(n, config);
    }
    theRig->server().setObserver([](int n, const board::LoggedRequest&) {
        if (n >= 0 && n < kBoards) answered[n].value.fetch_add(1);
    });
}

void destroyRig() {
    theBare.reset();
    theRig.reset();
}

board::TestRig& rig() {
    return *theRig;
}

BareDevices& bare() {
    return *theBare;
}

uint64_t requestsAnswered(int n) {
    return answered[n].value.load();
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

bool bareCall(int fd, std::initializer_list<DWORD> pauses) {
    const bool ok = BareDevices::exchange(fd);
    for (DWORD ms : pauses) Sleep(ms);
    return ok;
}

bool bareClose(int fd) {
    const bool ok = bareCall(fd, {5}) && bareCall(fd, {5});
    BareDevices::hangUp(fd);
    return ok;
}

}  // namespace bench
