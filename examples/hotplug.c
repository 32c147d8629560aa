/* Reports boards as they arrive and leave: the boards present first, then
 * every change, until COUNT reports have come.
 *
 *   hotplug [COUNT]    (default: 10)
 *
 * Works before any board server has started. */
#include <qmusb.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    char* end = NULL;
    long count = argc > 1 ? strtol(argv[1], &end, 10) : 10;
    if (argc > 2 || (end != NULL && (*argv[1] == '\0' || *end != '\0')) || count <= 0) {
        fprintf(stderr, "usage: hotplug [COUNT]\n");
        return 2;
    }
    char directory[4096];
    qmusb_monitor* monitor;
    if (qmusb_device_directory(directory, sizeof directory) < 0 ||
        qmusb_monitor_open(&monitor) < 0) {
        fprintf(stderr, "hotplug: %s\n", qmusb_last_error_message());
        return 1;
    }
    printf("watching %s\n", directory);
    fflush(stdout);
    int status = 0;
    for (long seen = 0; seen < count;) {
        struct qmusb_hotplug_event events[8];
        int n = qmusb_monitor_read(monitor, events, 8, -1);
        if (n < 0) {
            fprintf(stderr, "hotplug: %s\n", qmusb_last_error_message());
            status = 1;
            break;
        }
        for (int i = 0; i < n && seen < count; ++i, ++seen) {
            printf("board %d %s\n", (int)events[i].number,
                   events[i].kind == QMUSB_BOARD_ARRIVED ? "arrived" : "left");
        }
        fflush(stdout);
    }
    qmusb_monitor_close(monitor);
    return status;
}
