/*
 * Ties the library's open and close calls to an object's lifetime, and copies out a board's ID and
 * strings while that object holds it.
 */
#include "board.h"

#include <cstdio>

#include "QuillmarUsb.h"

namespace qmusb {

OpenBoard::OpenBoard(int board) : board_(board), open_(QuillmarUsb_Open(board) == 1) {}

OpenBoard::~OpenBoard() {
    close();
}

// Clearing open_ makes a second call do nothing, so the destructor can follow an explicit close
// without closing the board twice.
void OpenBoard::close() {
    if (open_) {
        QuillmarUsb_Close(board_);
        open_ = false;
    }
}

void reportNoBoard(int board) {
    std::fprintf(stderr,
                 "qmusb: board %d: no board answers (boards are served by qmusb-usbd, or "
                 "qmusb-sim for virtual ones)\n",
                 board);
}

namespace {

using GetText = void(QMUSB_STDCALL*)(int, char*);

std::string text(GetText get, int board) {
    // The library writes up to 33 bytes and nothing at all on failure.
    char buffer[64] = {};
    get(board, buffer);
    // After a failed call the buffer is still all zeros, so the result is an empty string.
    return buffer;
}

}  // namespace

BoardDescription describeBoard(const OpenBoard& board) {
    BoardDescription d;
    d.board = board.number();
    d.id = QuillmarUsb_ReadInfo(d.board);
    d.vendor = text(QuillmarUsb_GetVendor, d.board);
    d.product = text(QuillmarUsb_GetDevice, d.board);
    d.version = text(QuillmarUsb_GetVersion, d.board);
    return d;
}

}  // namespace qmusb
