/* Lists the boards: their number, board ID and USB strings.
 *
 * QuillmarUsb_Find() counts the boards; boards need not be numbered without
 * gaps, so each index is tried. Opening a board enables its outputs at 0 and
 * closing it disables them: listing resets every board it opens, also one
 * that another program holds. */
#include <QuillmarUsb.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    int count = QuillmarUsb_Find();
    if (count == 0) {
        fprintf(stderr, "no boards found\n");
        return 1;
    }
    printf("%d board%s\n", count, count == 1 ? "" : "s");
    for (int board = 0; board < 8; ++board) {
        if (QuillmarUsb_Open(board) != 1) continue;
        /* The string functions leave the buffer as it was on failure. */
        char vendor[33] = "", product[33] = "";
        QuillmarUsb_GetVendor(board, vendor);
        QuillmarUsb_GetDevice(board, product);
        printf("board %d: id %u, %s %s\n", board, QuillmarUsb_ReadInfo(board), vendor, product);
        QuillmarUsb_Close(board);
    }
    return 0;
}
