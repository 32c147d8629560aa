// Descriptor strings: a USB string descriptor fetched in two requests and
// handed to the caller as 8-bit text.
#include <stdlib.h>
#include <string.h>

#include "QuillmarUsb.h"
#include "board_table.h"
#include "ezusb/ioctl.h"
#include "packets/string_descriptor.h"

namespace boardlib {

namespace {

namespace descriptor = qmwire::string_descriptor;

constexpr size_t kFirstBufferSize = 146;
// Length byte, type byte and the first code unit.
constexpr DWORD kHeaderRequest = static_cast<DWORD>(descriptor::unitAt(1));
constexpr int kMaxChars = 32;

enum StringKind { kVendor = 0, kDevice = 1, kVersion = 2 };

BOOL requestDescriptor(BoardSlot& slot, int kind, uint8_t* buffer, DWORD length, DWORD* received) {
    *received = 0;
    if (!slotIsOpen(slot)) return FALSE;
    return DeviceIoControl(slot.hDevice, EZUSB_IOCTL_GET_STRING_DESCRIPTOR, slot.strReq[kind],
                           EZUSB_STRING_REQUEST_SIZE, buffer, length, received, nullptr);
}

void readDescriptor(int board, int kind, char* text) {
    if (!validIndex(board) || text == nullptr) return;
    BoardSlot& slot = BoardTable[board];
    SlotGuard guard(slot);

    // Zeroed, so bytes no request wrote are never read as text.
    uint8_t* buffer = static_cast<uint8_t*>(calloc(kFirstBufferSize, 1));
    if (buffer == nullptr) return;
    slot.strBuf[kind] = buffer;

    auto release = [&] {
        free(slot.strBuf[kind]);
        slot.strBuf[kind] = nullptr;
    };

    DWORD received = 0;
    if (requestDescriptor(slot, kind, buffer, kHeaderRequest, &received) != 1) return release();

    const size_t length = buffer[descriptor::kLength];
    if (length == 0) return release();
    uint8_t* resized = static_cast<uint8_t*>(realloc(buffer, length));
    if (resized == nullptr) return release();
    if (length > kFirstBufferSize) memset(resized + kFirstBufferSize, 0, length - kFirstBufferSize);
    slot.strBuf[kind] = resized;

    if (requestDescriptor(slot, kind, resized, static_cast<DWORD>(length), &received) != 1) {
        return release();
    }

    // The text's length as the descriptor's length byte tells it, never past
    // the bytes held or received; each code unit's low byte is a character.
    int count = static_cast<int>(descriptor::unitsIn(resized[descriptor::kLength]));
    const int held = static_cast<int>(descriptor::unitsIn(length));
    const int got = static_cast<int>(descriptor::unitsIn(received));
    if (count > kMaxChars) count = kMaxChars;
    if (count > held) count = held;
    if (count > got) count = got;
    for (int i = 0; i < count; ++i) {
        wsprintfA(text + i, "%c", resized[descriptor::unitAt(static_cast<size_t>(i))]);
    }
    release();
}

}  // namespace

}  // namespace boardlib

using namespace boardlib;

extern "C" void QMUSB_STDCALL QuillmarUsb_GetVendor(int board, char* text) {
    readDescriptor(board, kVendor, text);
}

extern "C" void QMUSB_STDCALL QuillmarUsb_GetDevice(int board, char* text) {
    readDescriptor(board, kDevice, text);
}

extern "C" void QMUSB_STDCALL QuillmarUsb_GetVersion(int board, char* text) {
    readDescriptor(board, kVersion, text);
}
