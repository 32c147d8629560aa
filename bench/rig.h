// What every benchmark runs on: eight virtual boards served in this process,
// a count of the requests each one answered, bare pauses of the platform
// layer's Sleep to state the library's pauses against, and bare sockets to
// state the machine's own cost of the same sequence.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "bare_devices.h"
#include "board/test_rig.h"

namespace bench {

constexpr int kBoards = 8;
// The one board that keeps a request record (the interrupt benchmark's).
constexpr int kRecordedBoard = 1;

// Made by main before any benchmark starts a thread (the rig sets the
// runtime directory), destroyed after the last one.
void createRig();
void destroyRig();
board::TestRig& rig();
// Bare sockets beside the boards, one per board number.
BareDevices& bare();

// Requests board `n` has answered since the rig was made.
uint64_t requestsAnswered(int n);

// Wall time of the platform layer's Sleep called with each pause in turn:
// the pauses an operation is bound to take, measured the way the operation
// is.
double pauseMs(std::initializer_list<DWORD> pauses);
// n pauses of `ms` each.
double pauseMs(int n, DWORD ms);

// On a bare socket, the requests and pauses of one call: an exchange, then
// each pause in turn. False when the exchange fails.
bool bareCall(int fd, std::initializer_list<DWORD> pauses);
// What Close sends to an open board, then the hang-up.
bool bareClose(int fd);

}  // namespace bench
