/* Waits for an input line to go to 1, with the library's interrupt emulation.
 *
 *   wait_input [BOARD [MASK [TIMEOUT_MS]]]    (defaults: board 0, mask 0001,
 *                                              10000 ms; 0 waits for ever)
 *
 * Exit status 0 when a line under the mask came, 1 on time-out. */
#include <QuillmarUsb.h>
#include <stdio.h>
#include <stdlib.h>

/* A number in [0, max] written with base's digits only, or -1. */
static long parse(const char* text, int base, long max) {
    char* end;
    long value = strtol(text, &end, base);
    if (*text == '\0' || *end != '\0' || *text == '-' || *text == '+' || value > max) return -1;
    return value;
}

int main(int argc, char** argv) {
    long board = argc > 1 ? parse(argv[1], 10, 7) : 0;
    long mask = argc > 2 ? parse(argv[2], 16, 0xFFFF) : 0x0001;
    long timeout = argc > 3 ? parse(argv[3], 10, 86400000L) : 10000;
    if (argc > 4 || board < 0 || mask <= 0 || timeout < 0) {
        fprintf(stderr,
                "usage: wait_input [BOARD [MASK [TIMEOUT_MS]]]  (BOARD 0 to 7, MASK 1 to FFFF)\n");
        return 2;
    }
    if (QuillmarUsb_Open((int)board) != 1) { /* Open also disarms the slot */
        fprintf(stderr, "board %ld does not answer\n", board);
        return 1;
    }
    QuillmarUsb_WriteIntrMask((int)board, (unsigned short)mask);
    QuillmarUsb_ClearIntrStatus((int)board);
    QuillmarUsb_WriteIntrEnable((int)board, 1);
    printf("board %ld: waiting for a line under mask %04lX\n", board, mask);
    fflush(stdout);

    /* 0xFFFF: the time-out ran out. The poll thread would go on polling;
     * closing the board disarms it. */
    unsigned short lines = QuillmarUsb_WaitForIntr((int)board, (unsigned int)timeout);
    int status = 0;
    if (lines == 0xFFFF) {
        printf("no line within %ld ms\n", timeout);
        status = 1;
    } else {
        printf("lines %04X\n", lines);
    }
    QuillmarUsb_Close((int)board);
    return status;
}
