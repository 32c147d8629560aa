// The library's one table of board slots and the rules for using a slot.
//
// Lock discipline, one mutex per slot:
// - a read holds it from its request until it has copied its field out of
//   inPacket, and pauses outside it;
// - a write holds it while storing its word and sending outPacket;
// - a poll pass holds it for its request and its take;
// - OpenDevice, Close and CloseAll hold it while they change hDevice, so no
//   request ever runs on a handle that is being closed;
// - a descriptor read holds it for its two requests.
// intrEnable, intrMask and intrStatus are atomics: the setters never wait.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "ezusb/ioctl.h"
#include "packets/quillmar_packets.h"

namespace boardlib {

constexpr int MAX_BOARDS = 8;
constexpr int kStringCount = 3;  // vendor, device, version
constexpr DWORD kPortPauseMs = 5;

struct BoardSlot {
    std::mutex lock;
    HANDLE hDevice = nullptr;  // zero until the one-time initialisation
    uint8_t inPacket[qmwire::kPacketSize] = {};
    uint8_t outPacket[qmwire::kPacketSize] = {};
    uint8_t strReq[kStringCount][EZUSB_STRING_REQUEST_SIZE] = {};
    uint8_t* strBuf[kStringCount] = {};
    DWORD readPipe = 0;
    DWORD writePipe = 0;
    std::atomic<int32_t> intrEnable{0};
    std::atomic<uint16_t> intrMask{0};
    std::atomic<uint16_t> intrStatus{0};
};

// The pipe number is sent as the request's whole input record, on 64-bit
// Windows too, where a pointer-sized integer would add four bytes.
static_assert(sizeof(BoardSlot::readPipe) == EZUSB_PIPE_RECORD_SIZE &&
                  sizeof(BoardSlot::writePipe) == EZUSB_PIPE_RECORD_SIZE,
              "a pipe record is four bytes");

#ifndef _WIN32
// Unloading at exit() may run after the library's static destructors, so
// the table must have none. (Windows calls DllMain before them.)
static_assert(std::is_trivially_destructible<BoardSlot>::value,
              "the table must outlive the unload handling");
#endif

extern BoardSlot BoardTable[MAX_BOARDS];

// Set when Windows tears the process down: the other threads are gone by
// then, and a lock one of them held would never be released.
extern std::atomic<bool> processTerminating;

// Holds a slot's lock, except while the process is being torn down.
class SlotGuard {
  public:
    explicit SlotGuard(BoardSlot& slot) : slot_(slot), locked_(!processTerminating.load()) {
        if (locked_) slot_.lock.lock();
    }
    ~SlotGuard() {
        if (locked_) slot_.lock.unlock();
    }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;

  private:
    BoardSlot& slot_;
    bool locked_;
};

inline bool validIndex(int board) {
    return board >= 0 && board < MAX_BOARDS;
}

// Closed while INVALID_HANDLE_VALUE, or still zero before initialisation.
inline bool slotIsOpen(const BoardSlot& slot) {
    return slot.hDevice != INVALID_HANDLE_VALUE && slot.hDevice != nullptr;
}

// Runs Initiate the first time it is called.
void runOneTimeInit();

// Process attach: every slot as at load, closed and not yet initialised. In
// a child made by fork() the slots it inherited are its parent's: their
// handles name nothing there and their locks may have been held by threads
// that the child does not have, so they are made anew, not unlocked or
// closed. Runs while the process has no other thread in the library.
void resetTable();

// Port requests shared by the exported operations, the lifecycle and the poll
// thread. The caller holds slot.lock. A closed slot sends nothing; its
// packets stay as they are, as if the request had failed.
void bulkRead(BoardSlot& slot);
void bulkWrite(BoardSlot& slot);

// The two writes with their pause; also used by Open, Close and CloseAll.
void writeWord(int board, size_t offset, uint16_t value);

// Close without its index check, for Close and CloseAll: disarm, disable and
// clear outputs, close the handle, mark the slot closed. Returns the outcome
// of closing (0 when the slot was not open).
int closeSlot(int board);

}  // namespace boardlib
