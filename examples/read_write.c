/* Opens a board, writes a word to its outputs and reads the ports back.
 *
 *   read_write [BOARD [HEX]]    (defaults: board 0, word A5A5)
 *
 * The outputs hold the word only while the board is open: closing it sets
 * them to 0 and disables them. */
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
    long word = argc > 2 ? parse(argv[2], 16, 0xFFFF) : 0xA5A5;
    if (argc > 3 || board < 0 || word < 0) {
        fprintf(stderr, "usage: read_write [BOARD [HEX]]  (BOARD 0 to 7, HEX 0 to FFFF)\n");
        return 2;
    }
    if (QuillmarUsb_Open((int)board) != 1) { /* all outputs enabled, at 0 */
        fprintf(stderr, "board %ld does not answer\n", board);
        return 1;
    }
    QuillmarUsb_WriteOutput((int)board, (unsigned short)word);
    printf("board %ld: wrote %04lX\n", board, word);
    printf("output %04X enable %04X input %04X\n", QuillmarUsb_ReadOutput((int)board),
           QuillmarUsb_ReadOutputEnable((int)board), QuillmarUsb_ReadInput((int)board));
    QuillmarUsb_Close((int)board); /* outputs disabled, at 0 */
    return 0;
}
