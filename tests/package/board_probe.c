/* board_probe ID: built against the installed packages, reaches board 0 of a
 * virtual board with board ID ID, wired in loopback, and checks that a word
 * written to the outputs comes back on the inputs. */
#include <QuillmarUsb.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: board_probe BOARD-ID\n");
        return 2;
    }
    const unsigned expected = (unsigned)strtoul(argv[1], NULL, 10);
    const int found = QuillmarUsb_Find();
    if (found != 1) {
        fprintf(stderr, "board_probe: Find() found %d boards, not 1\n", found);
        return 1;
    }
    if (QuillmarUsb_Open(0) != 1) {
        fprintf(stderr, "board_probe: Open(0) failed\n");
        return 1;
    }
    int status = 0;
    const unsigned id = QuillmarUsb_ReadInfo(0);
    QuillmarUsb_WriteOutput(0, 0xA5C3);
    const unsigned input = QuillmarUsb_ReadInput(0);
    if (id != expected || input != 0xA5C3) {
        fprintf(stderr, "board_probe: board ID %u (expected %u), input %04X (expected A5C3)\n", id,
                expected, input);
        status = 1;
    }
    QuillmarUsb_Close(0);
    if (status == 0) printf("board 0: ID %u, outputs read back on the inputs\n", id);
    return status;
}
