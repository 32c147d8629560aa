/* A user's C program, built against QuillmarUsb.h and linked through the
 * import library: every one of the 19 exports called with no board attached,
 * each result checked against what the header documents. Exits 1 on any
 * mismatch, naming it. */
#include <QuillmarUsb.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int checks;
static int failures;

static void check(int ok, const char* what, int board, int got) {
    ++checks;
    if (ok) return;
    ++failures;
    printf("FAIL: %s (board %d): got %d\n", what, board, got);
}

static void checkEq(int got, int expected, const char* what, int board) {
    check(got == expected, what, board, got);
}

/* Each call is made once: a second call would wait or pause again. */
#define CHECK_EQ(expr, expected, board) \
    checkEq((int)(expr), (expected), #expr " == " #expected, board)

static double nowMs(void) {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return 1000.0 * (double)counter.QuadPart / (double)frequency.QuadPart;
}

static const int kOutside[] = {-1, 8, INT_MAX, INT_MIN, 0x10000};
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Every index of the table: closed slots, nothing found or opened. */
static void tableSlots(void) {
    int board;
    QuillmarUsb_Initiate();
    CHECK_EQ(QuillmarUsb_Find(), 0, -1);
    for (board = 0; board < 8; ++board) {
        CHECK_EQ(QuillmarUsb_OpenDevice(board), 0, board);
        CHECK_EQ(QuillmarUsb_Open(board), 0, board);
        CHECK_EQ(QuillmarUsb_Close(board), 0, board);
        QuillmarUsb_WriteOutputEnable(board, 0xFFFF);
        QuillmarUsb_WriteOutput(board, 0x1234);
        /* A slot that never received a packet reads 0, whatever was written. */
        CHECK_EQ(QuillmarUsb_ReadInfo(board), 0, board);
        CHECK_EQ(QuillmarUsb_ReadInput(board), 0, board);
        CHECK_EQ(QuillmarUsb_ReadOutput(board), 0, board);
        CHECK_EQ(QuillmarUsb_ReadOutputEnable(board), 0, board);
    }
    CHECK_EQ(QuillmarUsb_CloseAll(), 0, -1);
    CHECK_EQ(QuillmarUsb_Find(), 0, -1);
}

/* A closed slot's port calls pause 5 ms each, as an open one's do. */
static void portPauses(void) {
    const double start = nowMs();
    int i;
    for (i = 0; i < 4; ++i) QuillmarUsb_ReadInput(3);
    check(nowMs() - start >= 18.0, "four reads take their 5 ms pauses", 3, (int)(nowMs() - start));
}

/* Indexes outside 0 to 7: refused without touching the table. */
static void outsideTheTable(void) {
    size_t i;
    int board;
    for (i = 0; i < COUNT(kOutside); ++i) {
        board = kOutside[i];
        CHECK_EQ(QuillmarUsb_OpenDevice(board), 0, board);
        CHECK_EQ(QuillmarUsb_Open(board), 0, board);
        CHECK_EQ(QuillmarUsb_Close(board), 0, board);
        CHECK_EQ(QuillmarUsb_ReadInfo(board), 0, board);
        CHECK_EQ(QuillmarUsb_ReadInput(board), 0, board);
        CHECK_EQ(QuillmarUsb_ReadOutput(board), 0, board);
        CHECK_EQ(QuillmarUsb_ReadOutputEnable(board), 0, board);
        QuillmarUsb_WriteOutput(board, 0xFFFF);
        QuillmarUsb_WriteOutputEnable(board, 0xFFFF);
        QuillmarUsb_WriteIntrMask(board, 0xFFFF);
        QuillmarUsb_WriteIntrEnable(board, 1);
        QuillmarUsb_ClearIntrStatus(board);
        CHECK_EQ(QuillmarUsb_WaitForIntr(board, 0), 0xFFFF, board);
    }
    /* Nothing armed in the table: a wait returns the status, 0, at once. */
    for (board = 0; board < 8; ++board) CHECK_EQ(QuillmarUsb_WaitForIntr(board, 0), 0, board);
}

static DWORD WINAPI disarmLater(LPVOID parameter) {
    Sleep(60);
    QuillmarUsb_WriteIntrEnable((int)(INT_PTR)parameter, 0);
    return 0;
}

/* The interrupt wait: at once with the flag clear, a time-out when armed, and
 * 0 when another thread disarms the slot during a wait without limit. */
static void interruptWait(void) {
    const unsigned timeouts[] = {0u, 3000u, 0xFFFFFFFFu};
    double start;
    size_t i;
    HANDLE helper;

    QuillmarUsb_ClearIntrStatus(0);
    for (i = 0; i < COUNT(timeouts); ++i) CHECK_EQ(QuillmarUsb_WaitForIntr(0, timeouts[i]), 0, 0);

    QuillmarUsb_WriteIntrMask(2, 0xFFFF);
    QuillmarUsb_WriteIntrEnable(2, 1);
    start = nowMs();
    CHECK_EQ(QuillmarUsb_WaitForIntr(2, 50), 0xFFFF, 2);
    check(nowMs() - start >= 45.0, "an armed wait lasts its time-out", 2, (int)(nowMs() - start));
    QuillmarUsb_WriteIntrEnable(2, 0);
    CHECK_EQ(QuillmarUsb_WaitForIntr(2, 0), 0, 2);

    /* The poll thread must watch slot 5 itself: any other slot is unarmed,
     * and a thread reading one would end the wait at once. */
    QuillmarUsb_WriteIntrMask(5, 0x0001);
    QuillmarUsb_WriteIntrEnable(5, 1);
    helper = CreateThread(NULL, 0, disarmLater, (LPVOID)(INT_PTR)5, 0, NULL);
    check(helper != NULL, "CreateThread", 5, (int)GetLastError());
    if (helper == NULL) return;
    start = nowMs();
    CHECK_EQ(QuillmarUsb_WaitForIntr(5, 0), 0, 5);
    check(nowMs() - start >= 50.0, "the wait lasts until the slot is disarmed", 5,
          (int)(nowMs() - start));
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
}

/* The string functions leave the buffer exactly as it was, NUL included. */
static void stringsUntouched(void) {
    typedef void(QMUSB_STDCALL * GetText)(int, char*);
    const GetText functions[] = {QuillmarUsb_GetVendor, QuillmarUsb_GetDevice,
                                 QuillmarUsb_GetVersion};
    const char* names[] = {"GetVendor", "GetDevice", "GetVersion"};
    const int boards[] = {0, 7, -1, 8, INT_MAX, INT_MIN};
    char expected[64], text[64];
    size_t f, b;
    memset(expected, 0xA5, sizeof expected);
    for (f = 0; f < COUNT(functions); ++f) {
        for (b = 0; b < COUNT(boards); ++b) {
            memcpy(text, expected, sizeof text);
            functions[f](boards[b], text);
            check(memcmp(text, expected, sizeof text) == 0, names[f], boards[b], 0);
            functions[f](boards[b], NULL);
        }
    }
}

int main(void) {
    tableSlots();
    portPauses();
    outsideTheTable();
    interruptWait();
    stringsUntouched();
    printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
