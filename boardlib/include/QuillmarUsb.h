/**
 * @file QuillmarUsb.h
 * @brief Access library for the Quillmar-Usb digital I/O board.
 *
 * A board has a 16-bit output port with a 16-bit output-enable word, a 16-bit
 * input port and a one-byte board ID. Bit n of a port word is line n. The
 * library keeps a table of eight board slots; the board index of every call
 * (0 to 7) names a slot and is the number of the board's device,
 * `\\.\EzUsb-n` (on Linux the socket `EzUsb-n` in the device directory).
 *
 * @par Results
 * Results are plain integers: 1 or 0 from opening, a count from
 * QuillmarUsb_Find(), 0xFFFF from an interrupt wait that saw nothing. There is
 * no error code and no error text, and the outcome of a request to the board
 * is never tested: a read always returns a value, a write returns nothing.
 *
 * @par Pauses
 * Every port read and write sends one 64-byte request to the board and then
 * pauses 5 ms, so calls from one thread reach the board at least 5 ms apart.
 * A board that does not answer fails the request after 2 s.
 *
 * @par Board numbers outside 0 to 7
 * Reads return 0; writes and the interrupt setters do nothing;
 * QuillmarUsb_OpenDevice(), QuillmarUsb_Open() and QuillmarUsb_Close() return
 * 0; QuillmarUsb_WaitForIntr() returns 0xFFFF; the string functions leave the
 * buffer untouched. None of them sends a request or pauses.
 *
 * @par Closed slots
 * A call on a slot that is not open sends nothing but behaves otherwise as on
 * an open one, pauses included: reads return the field of the last packet
 * the slot received (0 if it never received one), writes store their word
 * for the next write that reaches a board.
 *
 * @par Outputs
 * QuillmarUsb_Open() enables all 16 outputs and sets them to 0.
 * QuillmarUsb_Close(), QuillmarUsb_CloseAll() and the unloading of the
 * library disable the outputs of every board still open and set them to 0.
 * The library unloads at dlclose() or FreeLibrary() and when the process ends
 * normally (exit(), a return from main()). A process killed by a signal, or
 * ending through _exit() or abort(), runs no unload: its boards keep the
 * outputs it last wrote, unless the server of the board (qmusb-sim,
 * qmusb-usbd) disables them when the last connection to the board closes
 * with its outputs enabled, which both do unless run with --keep-outputs.
 * A child made by fork() starts with every slot closed: the parent's boards
 * stay the parent's, and the child's unload sends nothing to them.
 *
 * @par Thread safety
 * Every function may be called from any thread. Each slot has a lock: a read
 * returns the field of the packet its own request delivered, even while a
 * poll thread of QuillmarUsb_WaitForIntr() reads the same board, and two
 * writes to one board never mix. The pauses are taken outside the lock.
 * QuillmarUsb_Find() closes every board it opens, so a board that another
 * thread opens while Find probes it may end up closed.
 *
 * @par Good to know
 * - QuillmarUsb_Find() opens and closes every board that is not open in this
 *   program. A board that another program holds is probed too: Find disables
 *   its outputs and sets them to 0 under that program.
 * - Reads on an unplugged board return the last values read; nothing tells
 *   the caller that the board is gone.
 * - A slot whose connection failed (board unplugged, broken or late answer)
 *   stays failed, also after the board is back, until QuillmarUsb_Close()
 *   and QuillmarUsb_Open(). QuillmarUsb_Open() on the failed slot alone
 *   returns 1 and changes nothing.
 * - QuillmarUsb_GetVersion() returns a string of the board (its USB string
 *   descriptor 0, the language list), not the library's version. The
 *   library's version is that of its package: `pkg-config --modversion
 *   QuillmarUsb`, or the version of `find_package(QuillmarUsb)`.
 * - An interrupt wait with time-out 0 on a board that is gone waits until
 *   QuillmarUsb_WriteIntrEnable(board, 0) or a close disarms the slot.
 */
#ifndef QUILLMARUSB_H
#define QUILLMARUSB_H

/** @cond */
#if defined(_WIN32)
#define QMUSB_STDCALL __stdcall
#define QMUSB_CDECL __cdecl
#define QMUSB_API
#elif defined(QUILLMARUSB_BUILDING)
#define QMUSB_STDCALL
#define QMUSB_CDECL
#define QMUSB_API __attribute__((visibility("default")))
#else
#define QMUSB_STDCALL
#define QMUSB_CDECL
#define QMUSB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif
/** @endcond */

/**
 * @defgroup table Table and slots
 * The slot-level operations under QuillmarUsb_Open() and QuillmarUsb_Find().
 * Most programs need neither.
 * @{
 */

/**
 * @brief Marks all eight slots closed, without closing their connections.
 *
 * Sends nothing and does not pause. A board open at the time stays connected
 * but can no longer be reached or closed through the library, and keeps its
 * outputs as they are; use QuillmarUsb_CloseAll() to close boards. The
 * library runs this once by itself, on the first QuillmarUsb_OpenDevice(),
 * QuillmarUsb_Open() or QuillmarUsb_Find().
 *
 * On 32-bit Windows this function uses the C calling convention; 64-bit
 * Windows has only one.
 */
QMUSB_API void QMUSB_CDECL QuillmarUsb_Initiate(void);

/**
 * @brief Connects a slot to its board's device, without resetting the board.
 *
 * Sends nothing to the board, does not pause, and leaves the outputs and the
 * interrupt settings as they are. On a slot that is already open it does
 * nothing.
 *
 * On 32-bit Windows this function uses the C calling convention; 64-bit
 * Windows has only one.
 *
 * @param board board index, 0 to 7
 * @return 1 when the slot is open afterwards (newly or already), 0 when no
 *         board answers at that index or the index is outside 0 to 7.
 */
QMUSB_API int QMUSB_CDECL QuillmarUsb_OpenDevice(int board);

/** @} */

/**
 * @defgroup lifecycle Discovery, open and close
 * @{
 */

/**
 * @brief Counts the boards: the open slots and the boards that answer.
 *
 * Takes slots 0 to 7 in order. An open slot is counted without a request. A
 * closed slot is probed: when a board answers, Find closes it again as
 * QuillmarUsb_Close() does, sending it the output-enable word 0 and then the
 * output word 0 with a 5 ms pause after each, so every probed board ends
 * closed with its outputs disabled and at 0 (also under another program that
 * holds it). Takes at least 10 ms per board it probes.
 *
 * Gaps are allowed: boards at indexes 0 and 2 give 2, so the count is not the
 * highest index plus one; try QuillmarUsb_Open() on each index to find them.
 *
 * @return the number of boards, 0 to 8.
 */
QMUSB_API int QMUSB_STDCALL QuillmarUsb_Find(void);

/**
 * @brief Opens a board and resets it: all outputs enabled, at 0.
 *
 * Connects the slot (QuillmarUsb_OpenDevice()), disarms the interrupt
 * emulation (enable flag and mask 0; a running poll thread ends within one
 * pass), then sends the output-enable word 0xFFFF and the output word 0, each
 * followed by a 5 ms pause, and pauses a further 1 ms: at least 11 ms. On a
 * slot that is already open it does the same again. The interrupt status is
 * left as it was.
 *
 * @param board board index, 0 to 7
 * @return 1 when the slot is open, whatever the two writes achieved; 0 when no
 *         board answers at that index (nothing sent, no pause) or the index
 *         is outside 0 to 7.
 */
QMUSB_API int QMUSB_STDCALL QuillmarUsb_Open(int board);

/**
 * @brief Disables and clears a board's outputs and closes its slot.
 *
 * Disarms the interrupt emulation (enable flag and mask 0), sends the
 * output-enable word 0 and then the output word 0, each followed by a 5 ms
 * pause, and closes the connection: at least 10 ms, also on a slot that is
 * not open (which sends nothing and stays closed). A poll thread of the slot
 * ends within one pass.
 *
 * @param board board index, 0 to 7
 * @return 1 when an open connection was closed; 0 when the slot was not open
 *         or the index is outside 0 to 7.
 */
QMUSB_API int QMUSB_STDCALL QuillmarUsb_Close(int board);

/**
 * @brief Closes all eight slots as QuillmarUsb_Close() does.
 *
 * Closes slots 0 to 7 in order, open or not: every open board gets its
 * outputs disabled and set to 0. Takes at least 80 ms. The library's unload
 * runs this.
 *
 * @return the result of closing slot 7: 1 when slot 7 was open, otherwise 0.
 */
QMUSB_API int QMUSB_STDCALL QuillmarUsb_CloseAll(void);

/** @} */

/**
 * @defgroup ports Port access
 * Each call sends one 64-byte request and then pauses 5 ms. A read fetches a
 * fresh packet from the board; there is no cache.
 * @{
 */

/**
 * @brief Reads the board ID.
 *
 * One bulk read, then a 5 ms pause.
 *
 * @param board board index, 0 to 7
 * @return the board ID byte, 0 to 255. On a failed request or a closed slot,
 *         the ID of the last packet the slot received (0 if none); 0 for an
 *         index outside 0 to 7.
 */
QMUSB_API unsigned char QMUSB_STDCALL QuillmarUsb_ReadInfo(int board);

/**
 * @brief Reads the 16 input lines.
 *
 * One bulk read, then a 5 ms pause.
 *
 * @param board board index, 0 to 7
 * @return the input word; bit n is input line n. On a failed request
 *         (unplugged board) or a closed slot, the word of the last packet the
 *         slot received (0 if none); 0 for an index outside 0 to 7.
 */
QMUSB_API unsigned short QMUSB_STDCALL QuillmarUsb_ReadInput(int board);

/**
 * @brief Reads the output word as the board holds it.
 *
 * One bulk read, then a 5 ms pause. The value is what the board reports, not
 * an echo of the last QuillmarUsb_WriteOutput().
 *
 * @param board board index, 0 to 7
 * @return the board's output word. On a failed request or a closed slot, the
 *         word of the last packet the slot received (0 if none); 0 for an
 *         index outside 0 to 7.
 */
QMUSB_API unsigned short QMUSB_STDCALL QuillmarUsb_ReadOutput(int board);

/**
 * @brief Reads the output-enable word as the board holds it.
 *
 * One bulk read, then a 5 ms pause.
 *
 * @param board board index, 0 to 7
 * @return the board's output-enable word; bit n set means output line n is
 *         driven. On a failed request or a closed slot, the word of the last
 *         packet the slot received (0 if none); 0 for an index outside 0 to 7.
 */
QMUSB_API unsigned short QMUSB_STDCALL QuillmarUsb_ReadOutputEnable(int board);

/**
 * @brief Sets the output lines.
 *
 * Stores the word in the slot's command packet and sends the whole packet
 * (one bulk write, which also repeats the last output-enable word), then
 * pauses 5 ms. Only enabled lines are driven: after QuillmarUsb_Open() all
 * are. The outcome is not tested; on a closed slot the word is kept and goes
 * out with the next write that reaches the board. A written word lasts while
 * the board stays open: QuillmarUsb_Close() sets the outputs to 0.
 *
 * @param board board index, 0 to 7; outside that nothing happens
 * @param output output word; bit n drives output line n
 */
QMUSB_API void QMUSB_STDCALL QuillmarUsb_WriteOutput(int board, unsigned short output);

/**
 * @brief Sets which output lines are driven.
 *
 * Stores the word in the slot's command packet and sends the whole packet
 * (one bulk write, which also repeats the last output word), then pauses 5 ms.
 * The outcome is not tested; on a closed slot the word is kept and goes out
 * with the next write that reaches the board.
 *
 * @param board board index, 0 to 7; outside that nothing happens
 * @param enable output-enable word; bit n set enables output line n
 */
QMUSB_API void QMUSB_STDCALL QuillmarUsb_WriteOutputEnable(int board, unsigned short enable);

/** @} */

/**
 * @defgroup interrupt Input interrupt emulation
 * An interrupt on the input port, emulated by polling. Arm a mask with
 * QuillmarUsb_WriteIntrMask() and the flag with QuillmarUsb_WriteIntrEnable(),
 * then call QuillmarUsb_WaitForIntr(): it starts a poll thread that reads the
 * input word until a line under the mask is 1. The three setters send nothing,
 * do not pause and take effect at the poll thread's next pass. Open, Close and
 * CloseAll disarm the slot (flag and mask 0).
 * @{
 */

/**
 * @brief Sets the slot's interrupt status to 0.
 *
 * Sends nothing and does not pause.
 *
 * @param board board index, 0 to 7; outside that nothing happens
 */
QMUSB_API void QMUSB_STDCALL QuillmarUsb_ClearIntrStatus(int board);

/**
 * @brief Arms (non-zero) or disarms (0) the interrupt emulation.
 *
 * Sends nothing and does not pause. Disarming ends a running poll thread of
 * the slot within one pass (about 5 ms); its wait then returns 0. Any
 * non-zero value arms.
 *
 * @param board board index, 0 to 7; outside that nothing happens
 * @param enable 0 to disarm, anything else to arm
 */
QMUSB_API void QMUSB_STDCALL QuillmarUsb_WriteIntrEnable(int board, int enable);

/**
 * @brief Chooses the input lines that count for the interrupt.
 *
 * Sends nothing and does not pause; a running poll thread uses the new mask
 * from its next pass.
 *
 * @param board board index, 0 to 7; outside that nothing happens
 * @param mask bit n set: input line n ends a wait when it is 1
 */
QMUSB_API void QMUSB_STDCALL QuillmarUsb_WriteIntrMask(int board, unsigned short mask);

/**
 * @brief Waits until an input line under the mask is 1.
 *
 * Starts a poll thread that, while the slot is armed, reads the input word
 * (one bulk read per pass; the first at once, then every 5 ms plus the
 * request's time), stores the word AND the mask as the interrupt status, and
 * ends when that is not 0 or the slot is disarmed. The caller blocks until
 * the thread ends or the time-out runs out.
 *
 * A time-out does not stop the poll thread: it goes on polling until a line
 * comes or the slot is disarmed, and what it finds stays in the interrupt
 * status. A wait with time-out 0 on a board that is gone (its reads repeat
 * the last input word) waits until another thread disarms the slot.
 *
 * Waits on one board may run at once from several threads: each starts a
 * poll thread of its own, and they share the slot's mask, flag and status.
 *
 * @param board board index, 0 to 7
 * @param timeoutMs time-out in milliseconds; 0 waits without limit
 * @return the masked input word that ended the poll; the current interrupt
 *         status when the slot was not armed at the start (0 after
 *         QuillmarUsb_ClearIntrStatus()); 0 when the slot was disarmed during
 *         the wait; 0xFFFF when the time-out ran out, no poll thread could be
 *         started, or the index is outside 0 to 7. A real status of 0xFFFF
 *         (all 16 lines 1 under mask 0xFFFF) cannot be told from these.
 */
QMUSB_API unsigned short QMUSB_STDCALL QuillmarUsb_WaitForIntr(int board, unsigned int timeoutMs);

/** @} */

/**
 * @defgroup strings USB string descriptors
 * The board's USB string descriptors as 8-bit text. Each call sends two
 * requests (the descriptor's length, then the descriptor) and does not pause.
 * Each UTF-16 code unit becomes the character of its low 8 bits, at most 32 of
 * them. The buffer must hold at least 33 bytes; on success it holds the text
 * and a NUL. On any failure (closed slot, failed request, empty descriptor,
 * null buffer, index outside 0 to 7) the buffer is left exactly as it was,
 * without even a NUL: clear it first to get an empty text.
 * @{
 */

/**
 * @brief Reads the board's vendor string (string descriptor 1).
 *
 * @param board board index, 0 to 7
 * @param text buffer of at least 33 bytes
 */
QMUSB_API void QMUSB_STDCALL QuillmarUsb_GetVendor(int board, char* text);

/**
 * @brief Reads the board's product string (string descriptor 2).
 *
 * @param board board index, 0 to 7
 * @param text buffer of at least 33 bytes
 */
QMUSB_API void QMUSB_STDCALL QuillmarUsb_GetDevice(int board, char* text);

/**
 * @brief Reads the board's string descriptor 0, not the library's version.
 *
 * Under USB, string descriptor 0 lists the language IDs the board supports;
 * it comes back converted like any other descriptor, so a board with the one
 * language 0x0409 yields the single character 0x09. The library's own version
 * is that of its package (`pkg-config --modversion QuillmarUsb`).
 *
 * @param board board index, 0 to 7
 * @param text buffer of at least 33 bytes
 */
QMUSB_API void QMUSB_STDCALL QuillmarUsb_GetVersion(int board, char* text);

/** @} */

/** @cond */
#ifdef __cplusplus
}
#endif
/** @endcond */

#endif /* QUILLMARUSB_H */
