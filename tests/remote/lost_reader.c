/* A libqmusb program that drives board N and reads it until a read fails:
 * prints "ready" once its outputs are written, then "error CODE TEXT" for
 * the failure that ended the reads. */
#include <qmusb.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s NUMBER\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    qmusb_board* board = NULL;
    int result = qmusb_open(atoi(argv[1]), QMUSB_OPEN_DRIVE, &board);
    if (result == 0) result = qmusb_write(board, 0x0003, 0xFFFF);
    if (result != 0) {
        printf("error %d %s\n", result, qmusb_strerror(result));
        return 1;
    }
    printf("ready\n");
    struct qmusb_state state;
    while ((result = qmusb_read(board, &state)) == 0) {
    }
    printf("error %d %s: %s\n", result, qmusb_strerror(result), qmusb_last_error_message());
    /* A failed handle stays failed: every later call tells the same. */
    printf("again %d\n", qmusb_read(board, &state));
    printf("close %d\n", qmusb_close(board));
    return 1;
}
