// A separate process that opens a board and ends with it open, to show that
// the library's unload handling reaches the board when a process exits, or
// (hold) waits with it open to be killed, when no unload runs at all.
//   exit_probe BOARD exit|return|poll|hold
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <thread>

#include "QuillmarUsb.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int board = atoi(argv[1]);
    if (QuillmarUsb_Open(board) != 1) return 3;
    QuillmarUsb_WriteOutput(board, 0x5AA5);
    if (strcmp(argv[2], "poll") == 0) {
        // A poll thread still running when the process ends.
        QuillmarUsb_WriteIntrMask(board, 0);
        QuillmarUsb_WriteIntrEnable(board, 1);
        std::thread([board] { QuillmarUsb_WaitForIntr(board, 0); }).detach();
        QuillmarUsb_WaitForIntr(board, 30);
        exit(0);
    }
    if (strcmp(argv[2], "hold") == 0) {
        puts("holding");
        fflush(stdout);
        for (;;) pause();
    }
    if (strcmp(argv[2], "exit") == 0) exit(0);
    return 0;
}
