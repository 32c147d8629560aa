/* Reads a board without touching it: observe mode sends only status reads
 * and string requests, so outputs another program drives stay as they are.
 *
 *   observe [BOARD]    (default: board 0)
 *
 * Exit status 0, 1 when the board cannot be read (the message says why). */
#include <qmusb.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    char* end = NULL;
    long number = argc > 1 ? strtol(argv[1], &end, 10) : 0;
    if (argc > 2 || (end != NULL && (*argv[1] == '\0' || *end != '\0')) || number < 0 ||
        number > 65535) {
        fprintf(stderr, "usage: observe [BOARD]\n");
        return 2;
    }
    qmusb_board* board;
    int rc = qmusb_open((int)number, QMUSB_OPEN_OBSERVE, &board);
    if (rc < 0) {
        fprintf(stderr, "observe: %s\n", qmusb_last_error_message());
        return 1;
    }
    char product[64];
    struct qmusb_state state;
    if (qmusb_get_string(board, 2, 0, product, sizeof product) < 0 ||
        qmusb_read(board, &state) < 0) {
        fprintf(stderr, "observe: %s\n", qmusb_last_error_message());
        qmusb_close(board);
        return 1;
    }
    printf("board %ld: %s, id %u\n", number, product, (unsigned)state.id);
    printf("input %04X output %04X enable %04X\n", (unsigned)state.input, (unsigned)state.output,
           (unsigned)state.enable);
    qmusb_close(board); /* sends nothing in observe mode */
    return 0;
}
