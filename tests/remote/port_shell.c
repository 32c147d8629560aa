/* A program of the old library's users, driven line by line from standard
 * input, so a test can hold a board open across a link that drops:
 *   open N | close N | write N HEX | reads N COUNT
 * Each command prints one line ("reads" one per read) and then "ok". */
#include <QuillmarUsb.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    char line[128];
    setvbuf(stdout, NULL, _IOLBF, 0);
    while (fgets(line, sizeof line, stdin) != NULL) {
        char command[16];
        int board = 0;
        unsigned value = 0;
        int fields = sscanf(line, "%15s %d %x", command, &board, &value);
        if (fields >= 2 && strcmp(command, "open") == 0) {
            printf("open %d %d\n", board, QuillmarUsb_Open(board));
        } else if (fields >= 2 && strcmp(command, "close") == 0) {
            printf("close %d %d\n", board, QuillmarUsb_Close(board));
        } else if (fields == 3 && strcmp(command, "write") == 0) {
            QuillmarUsb_WriteOutput(board, (unsigned short)value);
            printf("wrote %d %04X\n", board, value);
        } else if (fields >= 2 && strcmp(command, "reads") == 0) {
            /* The count is decimal. */
            unsigned count = 0;
            sscanf(line, "%*s %*d %u", &count);
            for (unsigned i = 0; i < count; ++i) {
                printf("input %d %04X\n", board, QuillmarUsb_ReadInput(board));
            }
        } else {
            printf("unknown %s", line);
        }
        printf("ok\n");
    }
    return 0;
}
