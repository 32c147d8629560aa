#include "rig.h"

#include <memory>

#include "samples.h"

namespace bench {

namespace {

std::unique_ptr<board::TestRig> theRig;
std::unique_ptr<BareDevices> theBare;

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
    // No observer: the boards count their requests themselves, so telling
    // one of each request is no part of what a benchmark measures.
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
    return theRig->server().board(n).requestsAnswered();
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
