/* Watches input lines for edges with poll(), as an event loop would: the
 * library polls the board on a thread of its own and makes its event
 * descriptor readable when edges wait.
 *
 *   watch_edges [BOARD [MASK [COUNT]]]   (defaults: board 0, mask FFFF,
 *                                          10 edges)
 *
 * Prints one line per edge with the time bracket that holds the change.
 * Exit status 0 after COUNT edges, 1 when the board fails (e.g. unplugged). */
#include <poll.h>
#include <qmusb.h>
#include <stdio.h>
#include <stdlib.h>

static long parse(const char* text, int base, long max) {
    char* end;
    long value = strtol(text, &end, base);
    if (*text == '\0' || *end != '\0' || *text == '-' || *text == '+' || value > max) return -1;
    return value;
}

int main(int argc, char** argv) {
    long number = argc > 1 ? parse(argv[1], 10, 65535) : 0;
    long mask = argc > 2 ? parse(argv[2], 16, 0xFFFF) : 0xFFFF;
    long count = argc > 3 ? parse(argv[3], 10, 1000000) : 10;
    if (argc > 4 || number < 0 || mask <= 0 || count <= 0) {
        fprintf(stderr, "usage: watch_edges [BOARD [MASK [COUNT]]]  (MASK 1 to FFFF)\n");
        return 2;
    }
    qmusb_board* board;
    if (qmusb_open((int)number, QMUSB_OPEN_OBSERVE, &board) < 0 ||
        qmusb_watch(board, (uint16_t)mask, QMUSB_EDGE_BOTH, 0) < 0) {
        fprintf(stderr, "watch_edges: %s\n", qmusb_last_error_message());
        return 1;
    }
    printf("board %ld: watching lines %04lX\n", number, mask);
    fflush(stdout);

    struct pollfd ready = {qmusb_event_fd(board), POLLIN, 0};
    int status = 0;
    long seen = 0;
    while (seen < count && status == 0) {
        if (poll(&ready, 1, -1) < 0) continue; /* a signal */
        struct qmusb_event events[16];
        int n = qmusb_read_events(board, events, 16, 0);
        if (n < 0) {
            fprintf(stderr, "watch_edges: %s\n", qmusb_last_error_message());
            status = 1;
        }
        for (int i = 0; i < n && seen < count; ++i) {
            const struct qmusb_event* e = &events[i];
            if (e->kind == QMUSB_EVENT_GONE) continue; /* the next read tells the error */
            if (e->lost > 0) printf("(%u events lost)\n", e->lost);
            printf("line %u %s, input %04X, between %.6f and %.6f s\n", e->line,
                   e->kind == QMUSB_EDGE_RISING ? "rising" : "falling", (unsigned)e->input,
                   e->before_ns / 1e9, e->after_ns / 1e9);
            ++seen;
        }
        fflush(stdout);
    }
    qmusb_close(board); /* stops the watch */
    return status;
}
