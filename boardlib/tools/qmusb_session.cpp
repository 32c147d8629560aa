// qmusb-session [BOARD]: a short scripted session through the library,
// printing each call and what it returned. Useful to check a bench setup
// (the virtual board or a real one) without the dialog program.
#include <stdio.h>
#include <stdlib.h>

#include "QuillmarUsb.h"

int main(int argc, char** argv) {
    const int board = argc > 1 ? atoi(argv[1]) : 0;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    const int count = QuillmarUsb_Find();
    printf("Find() -> %d board(s)\n", count);
    if (QuillmarUsb_Open(board) != 1) {
        printf("Open(%d) -> 0: no board at device %d\n", board, board);
        return 1;
    }
    printf("Open(%d) -> 1 (outputs enabled and cleared)\n", board);
    printf("ReadInfo(%d) -> board ID %u\n", board, QuillmarUsb_ReadInfo(board));

    const unsigned short words[] = {0x0001, 0x00FF, 0xA5A5, 0x0000};
    for (unsigned short w : words) {
        QuillmarUsb_WriteOutput(board, w);
        printf("WriteOutput(%d, %04X); ReadOutput -> %04X, ReadInput -> %04X\n", board, w,
               QuillmarUsb_ReadOutput(board), QuillmarUsb_ReadInput(board));
    }

    QuillmarUsb_WriteOutput(board, 0x0004);
    QuillmarUsb_WriteIntrMask(board, 0x0004);
    QuillmarUsb_WriteIntrEnable(board, 1);
    QuillmarUsb_ClearIntrStatus(board);
    printf("WaitForIntr(%d, 1000) with mask 0004 and output 0004 -> %04X\n", board,
           QuillmarUsb_WaitForIntr(board, 1000));
    QuillmarUsb_WriteIntrEnable(board, 0);

    char text[33] = "";
    QuillmarUsb_GetVendor(board, text);
    printf("GetVendor -> \"%s\"\n", text);
    text[0] = '\0';
    QuillmarUsb_GetDevice(board, text);
    printf("GetDevice -> \"%s\"\n", text);

    printf("Close(%d) -> %d\n", board, QuillmarUsb_Close(board));
    return 0;
}
