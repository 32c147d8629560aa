// The board table, the one-time initialisation, Initiate and OpenDevice.
#include "board_table.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include "QuillmarUsb.h"
#include "ezusb/ioctl.h"

namespace boardlib {

// Holds the shared slot table and moves slots between closed and open. OpenDevice first runs the
// one-time initialisation, which turns the null handles into INVALID_HANDLE_VALUE, then opens the
// device and fills in the string requests and pipe numbers that later requests send. bulkRead and
// bulkWrite pass a slot's packets to the driver under a lock their caller already holds.
BoardSlot BoardTable[MAX_BOARDS];
std::atomic<bool> processTerminating{false};

namespace {
std::atomic<int> initialised{0};
std::mutex initLock;

void storeStringRequest(uint8_t* record, uint8_t index) {
    record[EZUSB_STRING_REQUEST_INDEX] = index;
    qmwire::putWord(record + EZUSB_STRING_REQUEST_LANGUAGE, 27);
}
}  // namespace

void runOneTimeInit() {
    if (initialised.load(std::memory_order_acquire) != 0) return;
    std::lock_guard<std::mutex> guard(initLock);
    // A thread that waited for the lock may find the work done; a second Initiate would forget
    // handles opened since.
    if (initialised.load(std::memory_order_relaxed) != 0) return;
    QuillmarUsb_Initiate();
    initialised.store(1, std::memory_order_release);
}

void resetTable() {
    // A descriptor buffer that a thread of the parent held stays with it.
    for (BoardSlot& slot : BoardTable) new (&slot) BoardSlot();
    new (&initLock) std::mutex();
    // Makes the next Find or OpenDevice run Initiate again; without it OpenDevice would take the
    // null handles for open ones and return 1.
    initialised.store(0);
    processTerminating.store(false);
}

void bulkRead(BoardSlot& slot) {
    if (!slotIsOpen(slot)) return;
    DWORD returned = 0;
    DeviceIoControl(slot.hDevice, EZUSB_IOCTL_BULK_READ, &slot.readPipe, sizeof slot.readPipe,
                    slot.inPacket, sizeof slot.inPacket, &returned, nullptr);
}

void bulkWrite(BoardSlot& slot) {
    if (!slotIsOpen(slot)) return;
    DWORD returned = 0;
    DeviceIoControl(slot.hDevice, EZUSB_IOCTL_BULK_WRITE, &slot.writePipe, sizeof slot.writePipe,
                    slot.outPacket, sizeof slot.outPacket, &returned, nullptr);
}

}  // namespace boardlib

using namespace boardlib;

extern "C" void QMUSB_CDECL QuillmarUsb_Initiate(void) {
    // Marks every slot closed and leaves its handle open: Initiate forgets
    // the slots, it does not close them (callers rely on no traffic here).
    for (BoardSlot& slot : BoardTable) {
        SlotGuard guard(slot);
        slot.hDevice = INVALID_HANDLE_VALUE;
    }
}

extern "C" int QMUSB_CDECL QuillmarUsb_OpenDevice(int board) {
    if (!validIndex(board)) return 0;
    runOneTimeInit();
    BoardSlot& slot = BoardTable[board];
    SlotGuard guard(slot);
    // An open slot keeps its handle and counts as success, so repeated calls open nothing new.
    if (slot.hDevice != INVALID_HANDLE_VALUE) return 1;

    char name[32];
    snprintf(name, sizeof name, EZUSB_DEVICE_NAME_FORMAT, board);
    slot.hDevice =
        CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The slot now holds INVALID_HANDLE_VALUE, so it stays closed and a later call tries again.
    if (slot.hDevice == INVALID_HANDLE_VALUE) return 0;

    // Rows follow StringKind: vendor asks for index 1, device for 2, version for 0.
    storeStringRequest(slot.strReq[0], 1);
    storeStringRequest(slot.strReq[1], 2);
    storeStringRequest(slot.strReq[2], 0);
    slot.readPipe = qmwire::kStatusPipe;
    slot.writePipe = qmwire::kCommandPipe;
    return 1;
}
