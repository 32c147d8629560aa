// Input interrupt emulation: a poll thread per wait reads the input word
// until a line under the mask is 1 or the slot is disarmed.
#include <stdint.h>

#include "QuillmarUsb.h"
#include "board_table.h"

namespace boardlib {

// Start routine of the poll thread; its parameter is the board index itself.
// Ends with the status of the pass that found a line, 0 otherwise: another
// poll thread of the board may store its own status before the waiting
// caller reads intrStatus.
DWORD WINAPI IntrPollThread(LPVOID parameter) {
    const int board = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
    BoardSlot& slot = BoardTable[board];
    if (slot.intrEnable.load() == 0) return 0;
    for (;;) {
        uint16_t status;
        {
            SlotGuard guard(slot);
            bulkRead(slot);
            status = qmwire::getWord(slot.inPacket + qmwire::status::kInput) & slot.intrMask.load();
        }
        slot.intrStatus.store(status);
        if (status != 0) return status;
        Sleep(kPortPauseMs);
        if (slot.intrEnable.load() == 0) return 0;
    }
}

}  // namespace boardlib

using namespace boardlib;

extern "C" void QMUSB_STDCALL QuillmarUsb_ClearIntrStatus(int board) {
    if (!validIndex(board)) return;
    BoardTable[board].intrStatus.store(0);
}

extern "C" void QMUSB_STDCALL QuillmarUsb_WriteIntrEnable(int board, int enable) {
    if (!validIndex(board)) return;
    BoardTable[board].intrEnable.store(enable);
}

extern "C" void QMUSB_STDCALL QuillmarUsb_WriteIntrMask(int board, unsigned short mask) {
    if (!validIndex(board)) return;
    BoardTable[board].intrMask.store(mask);
}

extern "C" unsigned short QMUSB_STDCALL QuillmarUsb_WaitForIntr(int board, unsigned int timeoutMs) {
    if (!validIndex(board)) return 0xFFFF;
    BoardSlot& slot = BoardTable[board];
    DWORD threadId = 0;  // asked for, as the wait always has; nothing reads it
    HANDLE thread =
        CreateThread(nullptr, 0, IntrPollThread,
                     reinterpret_cast<LPVOID>(static_cast<intptr_t>(board)), 0, &threadId);
    if (thread == nullptr) return 0xFFFF;

    const DWORD outcome = WaitForSingleObject(thread, timeoutMs == 0 ? INFINITE : timeoutMs);
    DWORD found = 0;
    if (outcome == WAIT_OBJECT_0 && !GetExitCodeThread(thread, &found)) found = 0;
    // Nobody reads the handle after this; a thread left running after a
    // time-out goes on until it ends by itself.
    CloseHandle(thread);
    if (outcome == WAIT_TIMEOUT) return 0xFFFF;
    // The line this wait's own thread found, else what the latest pass left.
    if (found != 0) return static_cast<unsigned short>(found);
    return slot.intrStatus.load();
}
