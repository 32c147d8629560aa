// Port access: one request per call, then the 5 ms pause.
#include "QuillmarUsb.h"
#include "board_table.h"

namespace boardlib {

namespace {

// One read: the request, the field taken by `take` from the packet that
// request delivered (the lock is held from the request to the take), then the
// pause.
template <typename Take>
auto readField(int board, Take take) -> decltype(take(BoardTable[0].inPacket)) {
    if (!validIndex(board)) return 0;
    BoardSlot& slot = BoardTable[board];
    decltype(take(slot.inPacket)) value;
    {
        SlotGuard guard(slot);
        bulkRead(slot);
        value = take(slot.inPacket);
    }
    Sleep(kPortPauseMs);
    return value;
}

uint16_t readWord(int board, size_t offset) {
    return readField(board,
                     [offset](const uint8_t* packet) { return qmwire::getWord(packet + offset); });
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

}  // namespace boardlib

using namespace boardlib;

extern "C" unsigned char QMUSB_STDCALL QuillmarUsb_ReadInfo(int board) {
    return readField(
        board, [](const uint8_t* packet) -> unsigned char { return packet[qmwire::status::kId]; });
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
