/* A driver for the claims tests, as a program of its own: drives board 0
 * (word 0x00FF) with a claim of the given lease and safe word, forks a
 * child that only sleeps when asked, says "ready CHILD", then waits to be
 * killed or stopped. A process of its own, so that the test process (a
 * server with threads) never forks a child that starts threads. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "qmusb.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s LEASE_MS SAFE_OUTPUT SAFE_ENABLE FORK(0|1)\n", argv[0]);
        return 2;
    }
    struct qmusb_claim claim;
    qmusb_claim_init(&claim);
    claim.lease_ms = (uint32_t)strtoul(argv[1], NULL, 0);
    claim.safe_output = (uint16_t)strtoul(argv[2], NULL, 0);
    claim.safe_enable = (uint16_t)strtoul(argv[3], NULL, 0);
    qmusb_board* board = NULL;
    if (qmusb_open_claim(0, QMUSB_OPEN_DRIVE, &claim, &board) != 0 ||
        qmusb_write(board, 0x00FF, 0x00FF) != 0) {
        fprintf(stderr, "%s\n", qmusb_last_error_message());
        return 1;
    }
    pid_t child = 0;
    if (atoi(argv[4]) != 0) {
        child = fork();
        if (child == 0) {
            /* Sleeps on, never touching the board. */
            sleep(20);
            _exit(0);
        }
    }
    printf("ready %d\n", (int)child);
    fflush(stdout);
    for (;;) pause();
}
