// Port access: one request per call, then the 5 ms pause.
#include "QuillmarUsb.h"
#include "board_table.h"

namespace qmusb {

namespace {

// Takes the field from the packet its own request delivered: the lock is
// held from the request to the copy, and the pause comes after it.
uint16_t readWord(int board, size_t offset) {
    if (!validIndex(board)) return 0;
    BoardSlot& slot = BoardTable[board];
    uint16_t value;
    {
        SlotGuard guard(slot);
        bulkRead(slot);
        value = qmwire::getWord(slot.inPacket + offset);
    }
    Sleep(kPortPauseMs);
    return value;
}

}  // namespace

void writeWord(int board, size_t offset, uint16_t value) {
    if (!validIndex(board)) return;
    BoardSlot& slot = BoardTable[board];
    {
        SlotGuard guard(slot);
        qmwire::putWord(slot.outPacket + offset, value);
        bulkWrite(slot);
    }
    Sleep(kPortPauseMs);
}

}  // namespace qmusb

using namespace qmusb;

extern "C" unsigned char QMUSB_STDCALL QuillmarUsb_ReadInfo(int board) {
    if (!validIndex(board)) return 0;
    BoardSlot& slot = BoardTable[board];
    unsigned char id;
    {
        SlotGuard guard(slot);
        bulkRead(slot);
        id = slot.inPacket[qmwire::status::kId];
    }
    Sleep(kPortPauseMs);
    return id;
}

extern "C" unsigned short QMUSB_STDCALL QuillmarUsb_ReadInput(int board) {
    return readWord(board, qmwire::status::kInput);
}

extern "C" unsigned short QMUSB_STDCALL QuillmarUsb_ReadOutput(int board) {
    return readWord(board, qmwire::status::kOutput);
}

extern "C" unsigned short QMUSB_STDCALL QuillmarUsb_ReadOutputEnable(int board) {
    return readWord(board, qmwire::status::kOutputEnable);
}

extern "C" void QMUSB_STDCALL QuillmarUsb_WriteOutput(int board, unsigned short output) {
    writeWord(board, qmwire::command::kOutput, output);
}

extern "C" void QMUSB_STDCALL QuillmarUsb_WriteOutputEnable(int board, unsigned short enable) {
    writeWord(board, qmwire::command::kOutputEnable, enable);
}
