// Board discovery, open and close.
#include "QuillmarUsb.h"
#include "board_table.h"

namespace boardlib {

namespace {
// Finds, opens and closes boards on top of OpenDevice and the port writes. Open disarms the
// interrupt state and then sets the outputs; closeSlot disarms, writes zeros while the handle is
// still valid, and only then closes it. Close and CloseAll both go through closeSlot.
void disarm(BoardSlot& slot) {
    slot.intrEnable.store(0);
    slot.intrMask.store(0);
}
}  // namespace

int closeSlot(int board) {
    BoardSlot& slot = BoardTable[board];
    // Disarm first so a running poll thread ends within one pass.
    disarm(slot);
    writeWord(board, qmwire::command::kOutputEnable, 0);
    writeWord(board, qmwire::command::kOutput, 0);
    // Taken only after the writes, because writeWord locks the same non-recursive mutex itself.
    SlotGuard guard(slot);
    int closed = 0;
    if (slotIsOpen(slot)) closed = CloseHandle(slot.hDevice) ? 1 : 0;
    slot.hDevice = INVALID_HANDLE_VALUE;
    return closed;
}

}  // namespace boardlib

using namespace boardlib;

extern "C" int QMUSB_STDCALL QuillmarUsb_Find(void) {
    // Must come before the loop, whose test would count a null handle as an open board.
    runOneTimeInit();
    int count = 0;
    for (int board = 0; board < MAX_BOARDS; ++board) {
        bool open;
        {
            // Released before OpenDevice, which takes this lock again.
            SlotGuard guard(BoardTable[board]);
            open = BoardTable[board].hDevice != INVALID_HANDLE_VALUE;
        }
        if (open) {
            ++count;
        } else if (QuillmarUsb_OpenDevice(board) == 1) {
            // Only boards opened by this probe are closed; those already open keep their handle.
            QuillmarUsb_Close(board);
            ++count;
        }
    }
    return count;
}

extern "C" int QMUSB_STDCALL QuillmarUsb_Open(int board) {
    if (!validIndex(board)) return 0;
    if (QuillmarUsb_OpenDevice(board) == 0) return 0;
    disarm(BoardTable[board]);
    QuillmarUsb_WriteOutputEnable(board, 0xFFFF);
    QuillmarUsb_WriteOutput(board, 0);
    Sleep(1);
    return 1;
}

extern "C" int QMUSB_STDCALL QuillmarUsb_Close(int board) {
    if (!validIndex(board)) return 0;
    return closeSlot(board);
}

extern "C" int QMUSB_STDCALL QuillmarUsb_CloseAll(void) {
    int result = 0;
    for (int board = 0; board < MAX_BOARDS; ++board) result = closeSlot(board);
    return result;
}
