// Fuzzes the descriptor bytes a board returns: the library must never crash
// or write past the caller's 33 bytes, and whatever it writes ends in a NUL.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "QuillmarUsb.h"
#include "board/test_rig.h"
#include "board/testing.h"

namespace {

board::TestRig* rig = nullptr;
board::VirtualBoard* boardZero = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rig = new board::TestRig();
    boardZero = &rig->add(0);
    if (QuillmarUsb_Open(0) != 1) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static void(QMUSB_STDCALL* const readers[])(int, char*) = {
        QuillmarUsb_GetVersion, QuillmarUsb_GetVendor, QuillmarUsb_GetDevice};
    const uint8_t index = data[0] % 3;
    board::testing::setDescriptor(*boardZero, index, std::vector<uint8_t>(data + 1, data + size));

    // Exactly the 33 bytes the caller must provide, so any write past them
    // is caught by the address sanitizer.
    char* text = static_cast<char*>(malloc(33));
    memset(text, 0x5A, 33);
    readers[index](0, text);
    bool touched = false;
    for (int i = 0; i < 33; ++i) touched |= text[i] != 0x5A;
    if (touched && memchr(text, '\0', 33) == nullptr) abort();
    free(text);
    return 0;
}
