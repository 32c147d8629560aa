/**
 * @file qmusb.h
 * @brief libqmusb: Quillmar-Usb boards with errors, observing without
 * touching, timestamped edge events and hotplug.
 *
 * A board has a 16-bit output port with a 16-bit output-enable word, a 16-bit
 * input port and a one-byte board ID; bit n of a port word is line n. Boards
 * are numbered from 0 and served in the device directory
 * (`$XDG_RUNTIME_DIR/ezusb`, or `/tmp/ezusb-<uid>` without a runtime
 * directory) by `qmusb-sim` (virtual boards) or `qmusb-usbd` (real ones).
 *
 * @par Errors
 * Every function that can fail returns 0 (or a count) on success and a
 * negative ::qmusb_error on failure; a reading is only ever passed through an
 * out-parameter, so a failure can never be taken for a value.
 * qmusb_strerror() names a code; qmusb_last_error_message() tells what the
 * last failing call of the calling thread met, with the board, the device
 * directory and the reason. Once a board's connection has failed (board gone,
 * no answer, a malformed answer) every later call on that handle fails with
 * the same code, even after the board is back, until the handle is closed.
 *
 * @par Modes
 * A board opened with ::QMUSB_OPEN_OBSERVE is only looked at: it is sent
 * status reads and string requests, nothing that changes it, and closing it
 * sends nothing; its outputs stay as another program drives them. A board
 * opened with ::QMUSB_OPEN_DRIVE takes the outputs as `QuillmarUsb_Open()`
 * does (all 16 enabled, at 0) and, at qmusb_close(), disables them and sets
 * them to 0, unless ::QMUSB_OPEN_KEEP_OUTPUTS is also given.
 *
 * @par Claims
 * A board opened with ::QMUSB_OPEN_DRIVE is claimed first: one driver per
 * board. A board another driver holds is refused with ::QMUSB_ERR_CLAIMED,
 * whose message names the holder (its process, user and program), unless
 * the claim's `wait_ms` lets the open wait for it; waiting claimers are
 * served in the order they came. The claim has a lease: when the holder sends
 * no request for `lease_ms` (stopped, hung, behind a silent link) the board's
 * server writes the claim's safe word and drops the claim. The library
 * renews an idle handle's lease on its own (a request after a third of the
 * lease without one), on a thread of the handle that sleeps between
 * renewals. When the holder closes, or dies, the server writes the safe word
 * after `keep_ms`. A handle whose claim was dropped fails with
 * ::QMUSB_ERR_CLAIMED. Programs on the board access library (`QuillmarUsb`,
 * `QMUsbTest`) never claim and their writes are never refused, on a claimed
 * board too; observers are never refused either.
 *
 * @par Pace
 * Requests to one board are spaced by its pace (5 ms unless set by
 * qmusb_set_pace_us()): a request waits until a pace has passed since the
 * previous one on the same handle, and a request after an idle pace goes out
 * at once. A lone read costs one round trip.
 *
 * @par Answer limit
 * A call waits at most 2 s for what it asks of a board (::QMUSB_ERR_TIMEOUT
 * after that), however many requests it makes: the connect and the answers
 * of one call share one limit, counted from the call's start, and only the
 * pace waits between its requests come on top. Calls of several requests are
 * qmusb_open() in drive mode (a status read, then the first command),
 * qmusb_open_id() (every board asked side by side, then the first command of
 * the one it opens) and qmusb_get_string() with language 0 (the language list,
 * then the string). A watch's polls are one call each.
 *
 * @par Threads
 * A handle may be used from several threads: requests on it are serialised,
 * and each one's answer is its own. qmusb_read_events() admits one caller at
 * a time (a second one at the same time gets ::QMUSB_ERR_BUSY). A handle must
 * not be closed while another thread still uses it. Different handles share
 * nothing but the library's one poll thread, which polls every watched board
 * of the process, each at its own pace and under its own answer limit, and
 * ends with the last watch; beyond it the library keeps only its per-thread
 * error message.
 *
 * @par fork()
 * A child made by fork() cannot use its parent's handles: every call on them
 * fails with ::QMUSB_ERR_FORKED without a byte sent or a lock taken, and
 * qmusb_close() in the child frees the child's copy and returns
 * ::QMUSB_ERR_FORKED (the parent's board is left as it is). The child's
 * copies of the connections are closed as it starts, so a child never keeps
 * a board of a parent that has died driven or claimed; no lease is renewed
 * in it.
 *
 * @par Memory
 * Buffers are the caller's. Once a handle is open (and its watch started),
 * reads, writes and events allocate nothing on the heap.
 *
 * @par Windows
 * This build is for Linux. A Windows build would need the driver's device
 * names (`\\.\EzUsb-n`) through `CreateFileA`/`DeviceIoControl` in place of
 * the sockets, `QueryPerformanceCounter` for the time brackets, an event
 * object in place of the event descriptor (qmusb_event_fd() has no
 * equivalent there) and the driver's device-interface notifications in place
 * of inotify for the monitor.
 */
#ifndef QMUSB_H
#define QMUSB_H

#include <stddef.h>
#include <stdint.h>

/** @cond */
#if defined(QMUSB_BUILDING)
#define QMUSB_EXPORT __attribute__((visibility("default")))
#else
#define QMUSB_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif
/** @endcond */

/**
 * @defgroup errors Errors
 * @{
 */

/** @brief What a call returns on failure: always negative. */
enum qmusb_error {
    QMUSB_OK = 0,                 /**< success */
    QMUSB_ERR_ARGUMENT = -1,      /**< an argument is out of its range, or a pointer is null */
    QMUSB_ERR_NO_BOARD = -2,      /**< no board at that number, or none with that ID */
    QMUSB_ERR_DIRECTORY = -3,     /**< the device directory is missing, not the caller's, or
                                       open to others */
    QMUSB_ERR_REFUSED = -4,       /**< the board's server refused the connection (at its cap) */
    QMUSB_ERR_GONE = -5,          /**< the board is gone: unplugged, server stopped,
                                       connection lost */
    QMUSB_ERR_TIMEOUT = -6,       /**< no answer, or no connection taken, within the answer
                                       limit (2 s) */
    QMUSB_ERR_PROTOCOL = -7,      /**< a malformed answer, or bytes nobody asked for */
    QMUSB_ERR_REQUEST = -8,       /**< the board answered that it failed the request (an
                                       unknown string index, say) */
    QMUSB_ERR_AMBIGUOUS = -9,     /**< two or more boards answer to that ID */
    QMUSB_ERR_OBSERVE_ONLY = -10, /**< the handle was opened to observe: it may not write */
    QMUSB_ERR_BUSY = -11,         /**< another thread is in qmusb_read_events(), or a watch
                                       is already running */
    QMUSB_ERR_NOT_WATCHING = -12, /**< no watch runs on this handle */
    QMUSB_ERR_FORKED = -13,       /**< the handle belongs to the parent of this process */
    QMUSB_ERR_SYSTEM = -14,       /**< a system resource failed (a thread, a descriptor,
                                       memory) */
    QMUSB_ERR_CLAIMED = -15,      /**< another driver holds the board (the message names
                                       it), or this handle's claim was dropped */
    QMUSB_ERR_BENCH = -16,        /**< a bench file cannot be read, is not TOML or breaks a
                                       rule (the message says file:line:column: what) */
    QMUSB_ERR_NAME = -17,         /**< a bench has no board or line of that name (the message
                                       lists the names it has) */
};

/**
 * @brief Names an error code.
 * @param code a value of ::qmusb_error (any other value gives "unknown error")
 * @return a static text without a trailing newline, e.g. "board gone"
 */
QMUSB_EXPORT const char* qmusb_strerror(int code);

/**
 * @brief What the last failing call of this thread met, in one line.
 *
 * Names the board (number or ID), the device directory and the reason, e.g.
 * "board 3: no board answers in /run/user/1000/ezusb". Set by every failing
 * call, left as it was by a successful one.
 * @return a text owned by the library, valid until the calling thread's
 *         next call into it; "" when no call of this thread has failed
 */
QMUSB_EXPORT const char* qmusb_last_error_message(void);

/** @} */

/**
 * @defgroup boards Boards
 * @{
 */

/** @brief An open board. Opaque; made by qmusb_open(), freed by qmusb_close(). */
typedef struct qmusb_board qmusb_board;

/** @brief Flags of qmusb_open() and qmusb_open_id(). */
enum qmusb_open_flags {
    QMUSB_OPEN_OBSERVE = 0,      /**< look only: nothing sent changes the board */
    QMUSB_OPEN_DRIVE = 1,        /**< take the outputs: enabled and 0 at open, disabled and
                                      0 at close */
    QMUSB_OPEN_KEEP_OUTPUTS = 2, /**< with ::QMUSB_OPEN_DRIVE: take the outputs as they are
                                      at open and leave them so at close */
};

/** @brief One status packet's view of a board. */
struct qmusb_state {
    uint16_t input;   /**< input word */
    uint16_t output;  /**< output word as the board holds it */
    uint16_t enable;  /**< output-enable word as the board holds it */
    uint8_t id;       /**< board ID */
    uint64_t time_ns; /**< `CLOCK_MONOTONIC` when the answer arrived */
};

/** @brief A driver's claim on a board: its lease, keep time and safe word. */
struct qmusb_claim {
    uint32_t lease_ms;    /**< the server lets go after this long without a request:
                               two paces to a day (default 5000) */
    uint32_t keep_ms;     /**< the word stays this long after close: at most a day
                               (default 0) */
    uint16_t safe_output; /**< output word written when the claim ends (default 0) */
    uint16_t safe_enable; /**< output-enable word written with it (default 0: all lines
                               disabled) */
    uint32_t wait_ms;     /**< how long an open waits for a held board; 0 (default):
                               refused at once */
};

/**
 * @brief Fills a claim with the defaults.
 * @param claim the claim to fill; NULL does nothing
 */
QMUSB_EXPORT void qmusb_claim_init(struct qmusb_claim* claim);

/** @brief Who holds a board, as its server tells it. */
struct qmusb_holder {
    uint32_t held;     /**< 1 when a driver holds the board (or is let go just now) */
    uint32_t mine;     /**< 1 when this handle holds it */
    uint32_t kept;     /**< 1 when its holder has closed and its word is kept */
    uint32_t pid;      /**< the holder's process as the server sees it (0: none) */
    uint32_t uid;      /**< the holder's user */
    uint32_t lease_ms; /**< the holder's lease */
    uint32_t left_ms;  /**< until its lease (or keep time) runs out */
    uint32_t waiting;  /**< claimers waiting for the board */
    char who[128];     /**< who it is, e.g. "pid 4242, uid 1000: qmusb write 0 00A5";
                            "" when nobody */
};

/**
 * @brief Opens board `number`.
 *
 * Connects and reads one status packet (which tells that a board answers).
 * With ::QMUSB_OPEN_DRIVE it claims the board with the default claim and
 * then enables all outputs at 0, as `QuillmarUsb_Open()` does: the same as
 * qmusb_open_claim() with a NULL claim.
 * @param number board number, from 0
 * @param flags ::qmusb_open_flags
 * @param[out] board the handle, on success; untouched on failure
 * @return 0, or ::QMUSB_ERR_ARGUMENT, ::QMUSB_ERR_NO_BOARD,
 *         ::QMUSB_ERR_DIRECTORY, ::QMUSB_ERR_REFUSED, ::QMUSB_ERR_GONE,
 *         ::QMUSB_ERR_TIMEOUT, ::QMUSB_ERR_PROTOCOL, ::QMUSB_ERR_SYSTEM,
 *         ::QMUSB_ERR_CLAIMED
 */
QMUSB_EXPORT int qmusb_open(int number, unsigned flags, qmusb_board** board);

/**
 * @brief Opens board `number` with a claim of the caller's.
 *
 * As qmusb_open(); with ::QMUSB_OPEN_DRIVE the claim (one round trip, more
 * while it waits) comes before the first status read. The claim is ignored
 * in observe mode.
 * @param number board number, from 0
 * @param flags ::qmusb_open_flags
 * @param claim the lease, keep time, safe word and wait; NULL for the defaults
 * @param[out] board the handle, on success
 * @return as qmusb_open(); ::QMUSB_ERR_ARGUMENT for a lease below two paces
 *         or above a day, or a keep time above a day; ::QMUSB_ERR_CLAIMED when
 *         another driver still held the board after `wait_ms`
 */
QMUSB_EXPORT int qmusb_open_claim(int number, unsigned flags, const struct qmusb_claim* claim,
                                  qmusb_board** board);

/**
 * @brief Opens the board whose ID is `id`.
 *
 * Asks every board present for its ID, side by side and in observe mode,
 * and keeps the connection of the one that answers with that ID as the
 * handle. Boards that cannot be asked are passed over. Within one answer
 * limit (2 s) for all of them together.
 * @param id board ID, 0 to 255
 * @param flags ::qmusb_open_flags
 * @param[out] board the handle, on success
 * @return 0, ::QMUSB_ERR_NO_BOARD when no board has that ID,
 *         ::QMUSB_ERR_AMBIGUOUS when several do (the message names them), or
 *         an error of qmusb_open(); when none answered with the ID and some
 *         could not be asked, the error of the first of those (one at its
 *         connection cap gives ::QMUSB_ERR_REFUSED)
 */
QMUSB_EXPORT int qmusb_open_id(unsigned id, unsigned flags, qmusb_board** board);

/**
 * @brief Opens the board whose ID is `id` with a claim of the caller's: as
 * qmusb_open_id() and qmusb_open_claim().
 * @param id board ID, 0 to 255
 * @param flags ::qmusb_open_flags
 * @param claim NULL for the defaults
 * @param[out] board the handle, on success
 * @return as qmusb_open_id() and qmusb_open_claim()
 */
QMUSB_EXPORT int qmusb_open_id_claim(unsigned id, unsigned flags, const struct qmusb_claim* claim,
                                     qmusb_board** board);

/**
 * @brief Changes the lease, keep time and safe word of the claim this handle
 * holds (its `wait_ms` is not used). Renews the lease too.
 * @param board a board opened with ::QMUSB_OPEN_DRIVE
 * @param claim the new values
 * @return 0, ::QMUSB_ERR_ARGUMENT, ::QMUSB_ERR_OBSERVE_ONLY, ::QMUSB_ERR_CLAIMED
 *         (the claim was dropped) or an error of the request
 */
QMUSB_EXPORT int qmusb_set_claim(qmusb_board* board, const struct qmusb_claim* claim);

/**
 * @brief Asks the board's server who holds the board. Claims nothing; any
 * handle may ask.
 * @param board an open board
 * @param[out] holder what the server tells; untouched on failure
 * @return 0 or a negative ::qmusb_error
 */
QMUSB_EXPORT int qmusb_claim_holder(qmusb_board* board, struct qmusb_holder* holder);

/**
 * @brief Closes a board and frees its handle.
 *
 * Stops its watch. In drive mode, without ::QMUSB_OPEN_KEEP_OUTPUTS, first
 * writes the claim's safe word (by default: outputs disabled and 0), unless
 * its keep time is not 0: then the server keeps the word that long and
 * writes the safe word after (a driver that claims the board meanwhile takes
 * it over as it is). With ::QMUSB_OPEN_KEEP_OUTPUTS and no keep time it lets
 * go of the claim writing nothing. In observe mode sends nothing.
 * The handle is freed whatever the result.
 * @param board a handle, or NULL (does nothing)
 * @return 0, or the error of the last request (the outputs may then still be
 *         driven: the board's server disables them when the connection closes,
 *         unless it runs with --keep-outputs); ::QMUSB_ERR_FORKED in a child
 *         of the process that opened it, which sends nothing
 */
QMUSB_EXPORT int qmusb_close(qmusb_board* board);

/**
 * @brief The number the board was opened at.
 * @param board an open board
 * @return the board number, or ::QMUSB_ERR_ARGUMENT for NULL
 */
QMUSB_EXPORT int qmusb_board_number(const qmusb_board* board);

/**
 * @brief Reads input, output, output enable and ID from one status packet.
 * @param board an open board
 * @param[out] state the snapshot; untouched on failure
 * @return 0 or a negative ::qmusb_error
 */
QMUSB_EXPORT int qmusb_read(qmusb_board* board, struct qmusb_state* state);

/**
 * @brief The status packet the open read, with no request sent: a program
 * that wants the board's words once after opening it spends no second round
 * trip.
 *
 * Its `time_ns` tells when that answer came. In drive mode the words are as
 * they were before the open took the outputs.
 * @param board an open board
 * @param[out] state the open's snapshot; untouched on failure
 * @return 0, ::QMUSB_ERR_ARGUMENT, or the handle's failure
 */
QMUSB_EXPORT int qmusb_open_state(qmusb_board* board, struct qmusb_state* state);

/**
 * @brief Writes the output word and the output-enable word in one command
 * packet. Drive mode only.
 * @param board a board opened with ::QMUSB_OPEN_DRIVE
 * @param output the output word
 * @param enable the output-enable word
 * @return 0, ::QMUSB_ERR_OBSERVE_ONLY, or an error of the request
 *         (::QMUSB_ERR_PROTOCOL, and the handle fails, when the board
 *         took only part of the packet)
 */
QMUSB_EXPORT int qmusb_write(qmusb_board* board, uint16_t output, uint16_t enable);

/**
 * @brief Changes the output lines under `mask` to the bits of `values`,
 * keeping the others as this handle last wrote them, and keeps the
 * output-enable word. Drive mode only.
 *
 * The change is made under the handle's lock: two threads changing different
 * lines never undo each other.
 * @param board a board opened with ::QMUSB_OPEN_DRIVE
 * @param mask the output lines to change
 * @param values their new levels (bits outside `mask` are ignored)
 * @return 0, ::QMUSB_ERR_OBSERVE_ONLY, or an error of the request
 */
QMUSB_EXPORT int qmusb_update_outputs(qmusb_board* board, uint16_t mask, uint16_t values);

/**
 * @brief Sets the pace: the least time between two requests to this board.
 * @param board an open board
 * @param pace_us microseconds, 1000 (1 ms) to 1000000 (1 s); default 5000; at
 *        most half the lease of a claimed board
 * @return 0 or ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_set_pace_us(qmusb_board* board, uint32_t pace_us);

/**
 * @brief Reads a string descriptor as the board sends it.
 * @param board an open board
 * @param index descriptor index (0 is the language list)
 * @param language language ID (0x0409 for US English; ignored for index 0)
 * @param[out] buffer room for up to `size` bytes; bytes past the returned
 *             count are untouched
 * @param size room in `buffer`, at most 255 bytes are ever written
 * @return the number of bytes written (its first byte is the descriptor's
 *         length byte), or a negative ::qmusb_error (::QMUSB_ERR_REQUEST for
 *         an index the board does not have)
 */
QMUSB_EXPORT int qmusb_get_descriptor(qmusb_board* board, unsigned index, uint16_t language,
                                      uint8_t* buffer, size_t size);

/**
 * @brief Reads a string descriptor as UTF-8 text.
 * @param board an open board
 * @param index descriptor index, 1 or more (1 vendor, 2 product)
 * @param language language ID, 0 for the board's first
 * @param[out] text a NUL-terminated text, cut to `size` bytes at a character
 *             boundary; untouched on failure
 * @param size room in `text`, at least 1
 * @return the length of the whole text in bytes without the NUL (more than
 *         `size - 1` when it was cut), or a negative ::qmusb_error
 *         (::QMUSB_ERR_PROTOCOL for an answer that is no string descriptor
 *         or brings fewer bytes than its length byte says)
 */
QMUSB_EXPORT int qmusb_get_string(qmusb_board* board, unsigned index, uint16_t language, char* text,
                                  size_t size);

/**
 * @brief Reads the board's language list (descriptor 0).
 * @param board an open board
 * @param[out] languages room for `count` language IDs
 * @param count room in `languages`
 * @return the number of languages the board lists (may exceed `count`; only
 *         the first `count` are written), or a negative ::qmusb_error
 */
QMUSB_EXPORT int qmusb_get_languages(qmusb_board* board, uint16_t* languages, size_t count);

/** @} */

/**
 * @defgroup events Edge events
 * @{
 */

/** @brief Edges to watch for, and what an event is. */
enum qmusb_event_kind {
    QMUSB_EDGE_RISING = 1,  /**< a line went from 0 to 1 */
    QMUSB_EDGE_FALLING = 2, /**< a line went from 1 to 0 */
    QMUSB_EDGE_BOTH = 3,    /**< for qmusb_watch(): both edges */
    QMUSB_EVENT_GONE = 4,   /**< the watch ended: the board failed (see `error`) */
};

/** @brief One edge of one input line. */
struct qmusb_event {
    uint32_t kind;       /**< ::QMUSB_EDGE_RISING, ::QMUSB_EDGE_FALLING or ::QMUSB_EVENT_GONE */
    uint32_t line;       /**< input line, 0 to 15 (0 for ::QMUSB_EVENT_GONE) */
    uint16_t input;      /**< input word of the poll that saw the new level */
    int32_t error;       /**< for ::QMUSB_EVENT_GONE, why; otherwise 0 */
    uint64_t before_ns;  /**< `CLOCK_MONOTONIC` of the last poll that saw the old level */
    uint64_t after_ns;   /**< `CLOCK_MONOTONIC` of the first poll that saw the new level: the
                              change lies between the two */
    uint64_t seqno;      /**< per board, from 1, counting every event the watch made */
    uint64_t line_seqno; /**< per line, from 1 */
    uint32_t lost;       /**< events dropped from a full queue just before this one */
};

/**
 * @brief Sets how many events wait for qmusb_read_events() before the oldest
 * is dropped. Before qmusb_watch() only.
 * @param board an open board
 * @param capacity 1 to 65536 (default 1024)
 * @return 0, ::QMUSB_ERR_ARGUMENT, ::QMUSB_ERR_BUSY (a watch runs), or the
 *         handle's failure
 */
QMUSB_EXPORT int qmusb_set_event_queue(qmusb_board* board, size_t capacity);

/**
 * @brief Starts watching input lines for edges.
 *
 * The library's poll thread (one for all watches of the process) reads the
 * board at its pace and queues an event for each edge of a line under `mask`
 * of a kind in `edges`. The first read sets the levels; a line whose level
 * changes must keep its new level for
 * `debounce_us` (across polls) before its event is made, and a shorter
 * pulse makes none. When the board fails, the queue ends with one
 * ::QMUSB_EVENT_GONE event and the watch stops.
 * @param board an open board
 * @param mask input lines to watch, at least one
 * @param edges ::QMUSB_EDGE_RISING, ::QMUSB_EDGE_FALLING or ::QMUSB_EDGE_BOTH
 * @param debounce_us 0 for none
 * @return 0, ::QMUSB_ERR_ARGUMENT, ::QMUSB_ERR_BUSY (already watching),
 *         ::QMUSB_ERR_SYSTEM, or the handle's failure (also after a watch
 *         that ended with ::QMUSB_EVENT_GONE)
 */
QMUSB_EXPORT int qmusb_watch(qmusb_board* board, uint16_t mask, unsigned edges,
                             uint32_t debounce_us);

/**
 * @brief Stops the watch: the poll thread no longer reads the board when
 * this returns (it ends with the last watch of the process). Events
 * still queued are dropped.
 * @param board an open board
 * @return 0 or ::QMUSB_ERR_NOT_WATCHING
 */
QMUSB_EXPORT int qmusb_unwatch(qmusb_board* board);

/**
 * @brief Takes queued events, waiting up to `timeout_ms` for the first.
 * @param board a watched board
 * @param[out] events room for `count` events
 * @param count at least 1
 * @param timeout_ms 0 to not wait, -1 to wait without limit
 * @return the number of events taken (0 when the time ran out), or
 *         ::QMUSB_ERR_NOT_WATCHING, ::QMUSB_ERR_BUSY, ::QMUSB_ERR_ARGUMENT; a
 *         watch that ended with ::QMUSB_EVENT_GONE gives its remaining events,
 *         then the board's error. The call that takes the ::QMUSB_EVENT_GONE
 *         event, and every one after it, sets the calling thread's
 *         qmusb_last_error_message() to the board's failure.
 */
QMUSB_EXPORT int qmusb_read_events(qmusb_board* board, struct qmusb_event* events, size_t count,
                                   int timeout_ms);

/**
 * @brief A descriptor that is readable while events are queued, for `poll`,
 * event loops and GUI toolkits. Owned by the handle; valid from qmusb_watch()
 * until qmusb_unwatch() or qmusb_close(). Do not read it: use
 * qmusb_read_events().
 * @param board a watched board
 * @return the descriptor, or ::QMUSB_ERR_NOT_WATCHING
 */
QMUSB_EXPORT int qmusb_event_fd(qmusb_board* board);

/** @} */

/**
 * @defgroup hotplug Boards coming and going
 * @{
 */

/**
 * @brief Lists the boards present in the device directory.
 *
 * A board is present while its server listens on its socket: each socket is
 * connected to and let go at once, with nothing sent. A socket nobody
 * listens on (a stale socket, left by a server that was killed) is no board;
 * qmusb_list_stale() lists those.
 * @param[out] numbers room for `count` board numbers, ascending
 * @param count room in `numbers`
 * @return how many boards are present (may exceed `count`; only the first
 *         `count` are written), or ::QMUSB_ERR_DIRECTORY (0 when the
 *         directory does not exist)
 */
QMUSB_EXPORT int qmusb_list(int* numbers, size_t count);

/**
 * @brief Lists the stale sockets in the device directory: board sockets
 * nobody listens on, left by a server that was killed. A server that starts
 * on such a number replaces its socket.
 * @param[out] numbers room for `count` board numbers, ascending
 * @param count room in `numbers`
 * @return how many there are (may exceed `count`), or ::QMUSB_ERR_DIRECTORY
 */
QMUSB_EXPORT int qmusb_list_stale(int* numbers, size_t count);

/**
 * @brief The device directory as this process sees it now.
 * @param[out] path a NUL-terminated path, untouched when it does not fit
 * @param size room in `path`
 * @return its length without the NUL, or ::QMUSB_ERR_ARGUMENT when it does not fit
 */
QMUSB_EXPORT int qmusb_device_directory(char* path, size_t size);

/** @brief A watch over the device directory. Opaque. */
typedef struct qmusb_monitor qmusb_monitor;

/** @brief What happened to a board. */
enum qmusb_hotplug_kind {
    QMUSB_BOARD_ARRIVED = 1, /**< a board appeared (or was present when the monitor started) */
    QMUSB_BOARD_LEFT = 2,    /**< a board went away */
};

/** @brief One board arriving or leaving. */
struct qmusb_hotplug_event {
    uint32_t kind;    /**< ::qmusb_hotplug_kind */
    int32_t number;   /**< board number */
    uint64_t time_ns; /**< `CLOCK_MONOTONIC` when the monitor saw it */
};

/**
 * @brief Starts watching the device directory.
 *
 * The boards present are reported first, as ::QMUSB_BOARD_ARRIVED, in
 * ascending order (a stale socket, which nobody listens on, is no board).
 * Works when the directory does not exist yet: its boards are reported when
 * it appears. Then every arrival and departure the directory shows is
 * reported, in order, also of a board that had gone again before the
 * reader came to it (an arrival, then a departure). A board whose server
 * ends without removing its socket (killed with SIGKILL) departs then.
 * An arrival is reported once its server takes connections, or once it
 * has gone. A thread of the monitor's watches the directory, so the
 * descriptor is readable exactly while events wait; each board's socket is
 * connected to once, with nothing sent, to tell a board from a stale socket.
 * @param[out] monitor the monitor, on success
 * @return 0, ::QMUSB_ERR_DIRECTORY or ::QMUSB_ERR_SYSTEM
 */
QMUSB_EXPORT int qmusb_monitor_open(qmusb_monitor** monitor);

/**
 * @brief A descriptor readable while hotplug events wait, and only then;
 * owned by the monitor.
 * @param monitor an open monitor
 * @return the descriptor, or ::QMUSB_ERR_ARGUMENT, ::QMUSB_ERR_FORKED
 */
QMUSB_EXPORT int qmusb_monitor_fd(qmusb_monitor* monitor);

/**
 * @brief Takes hotplug events, waiting up to `timeout_ms` for the first.
 * @param monitor an open monitor
 * @param[out] events room for `count` events
 * @param count at least 1
 * @param timeout_ms 0 to not wait, -1 to wait without limit
 * @return the number taken (0 when the time ran out) or a negative ::qmusb_error
 */
QMUSB_EXPORT int qmusb_monitor_read(qmusb_monitor* monitor, struct qmusb_hotplug_event* events,
                                    size_t count, int timeout_ms);

/**
 * @brief Stops and frees a monitor.
 * @param monitor a monitor, or NULL (does nothing)
 */
QMUSB_EXPORT void qmusb_monitor_close(qmusb_monitor* monitor);

/** @} */

/**
 * @defgroup bench Bench files
 *
 * A bench file (TOML, see qmusb-bench(5)) names a bench's boards and their
 * lines. A board is found by `number`, by `id`, or by `id` (or the remote
 * `number`) and `host` for a board of another host that `qmusb-remote`
 * forwards here. Levels given or taken by name are logical: an active-low
 * line at 1 is low on the wire.
 * @{
 */

/** @brief A loaded bench file. Opaque; made by qmusb_bench_load(). */
typedef struct qmusb_bench qmusb_bench;

/** @brief Where a bench board is. */
struct qmusb_bench_address {
    int32_t number;   /**< board number (the remote one for a `host`), or -1 */
    int32_t id;       /**< board ID 0 to 255, or -1 when the file gives none */
    const char* host; /**< the other host, or NULL for a board of this one; owned by the bench */
};

/** @brief Which port a named line is on. */
enum qmusb_bench_port {
    QMUSB_BENCH_OUTPUT = 1, /**< a line of the output port */
    QMUSB_BENCH_INPUT = 2,  /**< a line of the input port */
};

/** @brief One named line of a bench board. */
struct qmusb_bench_line {
    const char* name;    /**< its name; owned by the bench */
    uint32_t port;       /**< ::QMUSB_BENCH_OUTPUT or ::QMUSB_BENCH_INPUT */
    uint32_t line;       /**< bit number, 0 to 15 */
    uint32_t active_low; /**< 1 when logical 1 is a low level on the wire */
};

/** @brief What a simulator rule does. */
enum qmusb_bench_rule_kind {
    QMUSB_RULE_FOLLOWS = 1, /**< the input takes an output's logical level (or its inverse) */
    QMUSB_RULE_LEVEL = 2,   /**< the input holds a constant logical level */
};

/** @brief How a simulator plays one input of a bench board. */
struct qmusb_bench_rule {
    struct qmusb_bench_line input;  /**< the input the rule sets */
    uint32_t kind;                  /**< ::qmusb_bench_rule_kind */
    struct qmusb_bench_line output; /**< ::QMUSB_RULE_FOLLOWS: the output followed (name NULL
                                         otherwise) */
    uint32_t invert;                /**< ::QMUSB_RULE_FOLLOWS: 1 for `not OUTPUT` */
    uint64_t rise_ns;               /**< ::QMUSB_RULE_FOLLOWS: delay before the input's logical
                                         level goes from 0 to 1 */
    uint64_t fall_ns;               /**< ::QMUSB_RULE_FOLLOWS: delay before it goes from 1 to 0 */
    uint32_t level;                 /**< ::QMUSB_RULE_LEVEL: the logical level held */
};

/**
 * @brief Reads and checks a bench file.
 * @param path the file
 * @param[out] bench the bench, on success; untouched on failure
 * @return 0, ::QMUSB_ERR_BENCH (the message is "FILE:LINE:COLUMN: problem",
 *         or "FILE: reason" for a file that cannot be read), ::QMUSB_ERR_ARGUMENT
 *         or ::QMUSB_ERR_SYSTEM
 */
QMUSB_EXPORT int qmusb_bench_load(const char* path, qmusb_bench** bench);

/**
 * @brief Frees a bench. Handles opened through it stay open.
 * @param bench a bench, or NULL (does nothing)
 */
QMUSB_EXPORT void qmusb_bench_free(qmusb_bench* bench);

/**
 * @brief The path the bench was loaded from.
 * @param bench a bench
 * @return a text owned by the bench, or NULL for a NULL bench
 */
QMUSB_EXPORT const char* qmusb_bench_path(const qmusb_bench* bench);

/**
 * @brief How many boards the bench names.
 * @param bench a bench
 * @return the count, or ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_bench_board_count(const qmusb_bench* bench);

/**
 * @brief The name of board `index`, in the file's order.
 * @param bench a bench
 * @param index 0 to qmusb_bench_board_count() - 1
 * @return a text owned by the bench, or NULL when out of range
 */
QMUSB_EXPORT const char* qmusb_bench_board_name(const qmusb_bench* bench, int index);

/**
 * @brief Where a bench board is.
 * @param bench a bench
 * @param board a board name of the bench
 * @param[out] address its address
 * @return 0, ::QMUSB_ERR_NAME or ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_bench_board_address(const qmusb_bench* bench, const char* board,
                                           struct qmusb_bench_address* address);

/**
 * @brief How many lines a bench board names: its outputs first, then its
 * inputs, each in the file's order.
 * @param bench a bench
 * @param board a board name of the bench
 * @return the count, ::QMUSB_ERR_NAME or ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_bench_line_count(const qmusb_bench* bench, const char* board);

/**
 * @brief Line `index` of a bench board (see qmusb_bench_line_count()).
 * @param bench a bench
 * @param board a board name of the bench
 * @param index 0 to the count - 1
 * @param[out] line the line
 * @return 0, ::QMUSB_ERR_NAME or ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_bench_line_at(const qmusb_bench* bench, const char* board, int index,
                                     struct qmusb_bench_line* line);

/**
 * @brief A line of a bench board by its name.
 * @param bench a bench
 * @param board a board name of the bench
 * @param name a line name of that board
 * @param[out] line the line
 * @return 0, ::QMUSB_ERR_NAME (the message lists the board's lines) or
 *         ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_bench_find_line(const qmusb_bench* bench, const char* board,
                                       const char* name, struct qmusb_bench_line* line);

/**
 * @brief Resolves `BOARD.LINE` to a board and a line.
 * @param bench a bench
 * @param board_dot_line a board name, a dot and one of its line names
 * @param[out] board_index the board's index (for qmusb_bench_board_name()); may be NULL
 * @param[out] line the line
 * @return 0, ::QMUSB_ERR_NAME (the message lists the names there are) or
 *         ::QMUSB_ERR_ARGUMENT (no dot)
 */
QMUSB_EXPORT int qmusb_bench_resolve(const qmusb_bench* bench, const char* board_dot_line,
                                     int* board_index, struct qmusb_bench_line* line);

/**
 * @brief The words an output port takes when its driver lets it go: the
 * file's `safe` levels on the wire, and enabled only where `safe` names a line.
 * @param bench a bench
 * @param board a board name of the bench
 * @param[out] output the output word
 * @param[out] enable the output-enable word
 * @return 0, ::QMUSB_ERR_NAME or ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_bench_safe(const qmusb_bench* bench, const char* board, uint16_t* output,
                                  uint16_t* enable);

/**
 * @brief How many simulator rules a bench board has.
 * @param bench a bench
 * @param board a board name of the bench
 * @return the count, ::QMUSB_ERR_NAME or ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_bench_rule_count(const qmusb_bench* bench, const char* board);

/**
 * @brief Simulator rule `index` of a bench board, in the file's order.
 * @param bench a bench
 * @param board a board name of the bench
 * @param index 0 to the count - 1
 * @param[out] rule the rule
 * @return 0, ::QMUSB_ERR_NAME or ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_bench_rule_at(const qmusb_bench* bench, const char* board, int index,
                                     struct qmusb_bench_rule* rule);

/**
 * @brief Opens a bench board: by its number, by its ID, or, for a board of
 * another host, among the boards that `qmusb-remote HOST` forwards here (it
 * leaves a note beside each forward, `.EzUsb-N.remote`, naming the host and
 * the remote number). A board with both a number and an ID must answer with
 * that ID. Driven, it is claimed with the default lease and the board's safe
 * words (qmusb_bench_safe()) as the claim's safe word. Driven without
 * ::QMUSB_OPEN_KEEP_OUTPUTS, the open's one word enables every output with
 * each named output at its safe level, or at its logical 0 where the safe
 * word leaves it disabled (an active-low line high), and the other lines at
 * 0: no named line passes through another level on the way.
 * @param bench a bench
 * @param board a board name of the bench
 * @param flags ::qmusb_open_flags
 * @param[out] handle the handle, on success
 * @return 0, ::QMUSB_ERR_NAME, ::QMUSB_ERR_NO_BOARD (also for a board that
 *         answers with another ID), or an error of qmusb_open()
 */
QMUSB_EXPORT int qmusb_bench_open(const qmusb_bench* bench, const char* board, unsigned flags,
                                  qmusb_board** handle);

/**
 * @brief Opens a bench board as qmusb_bench_open() does, with a claim of the
 * caller's (its safe word as given: qmusb_bench_safe() tells the file's).
 * @param bench a bench
 * @param board a board name of the bench
 * @param flags ::qmusb_open_flags
 * @param claim NULL for the defaults (safe word 0, all lines disabled)
 * @param[out] handle the handle, on success
 * @return as qmusb_bench_open() and qmusb_open_claim()
 */
QMUSB_EXPORT int qmusb_bench_open_claim(const qmusb_bench* bench, const char* board, unsigned flags,
                                        const struct qmusb_claim* claim, qmusb_board** handle);

/**
 * @brief Opens a bench board as qmusb_bench_open_claim() does, at a number
 * of the caller's instead of the file's: a simulator that plays the bench
 * (qmusb-sim --bench) may serve a board at a number the file does not give.
 * An ID the file gives is checked as qmusb_bench_open() checks it, and the
 * open's one word is the same.
 * @param bench a bench
 * @param board a board name of the bench
 * @param number the board's number in the device directory
 * @param flags ::qmusb_open_flags
 * @param claim NULL for the defaults (safe word 0, all lines disabled)
 * @param[out] handle the handle, on success
 * @return as qmusb_bench_open_claim()
 */
QMUSB_EXPORT int qmusb_bench_open_at(const qmusb_bench* bench, const char* board, int number,
                                     unsigned flags, const struct qmusb_claim* claim,
                                     qmusb_board** handle);

/**
 * @brief The logical level of a named line in a status snapshot: an output
 * from the output word, an input from the input word, active-low applied.
 * @param line a line of a bench
 * @param state a snapshot from qmusb_read()
 * @return 0 or 1, or ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_bench_level(const struct qmusb_bench_line* line,
                                   const struct qmusb_state* state);

/**
 * @brief The output bits that set named outputs to logical levels.
 * @param bench a bench
 * @param board a board name of the bench
 * @param names output names of that board
 * @param levels their logical levels (0 or not 0)
 * @param count entries in `names` and `levels`
 * @param[out] mask the lines named
 * @param[out] values their levels on the wire
 * @return 0, ::QMUSB_ERR_NAME (also for an input, the message naming the
 *         board's outputs) or ::QMUSB_ERR_ARGUMENT
 */
QMUSB_EXPORT int qmusb_bench_output_bits(const qmusb_bench* bench, const char* board,
                                         const char* const* names, const int* levels, size_t count,
                                         uint16_t* mask, uint16_t* values);

/**
 * @brief Sets named outputs of a board opened with qmusb_bench_open() to
 * logical levels in one command packet, through qmusb_update_outputs(): the
 * other lines stay.
 * @param bench a bench
 * @param board a board name of the bench
 * @param handle the board, opened with ::QMUSB_OPEN_DRIVE
 * @param names output names
 * @param levels their logical levels
 * @param count entries in `names` and `levels`
 * @return 0, an error of qmusb_bench_output_bits() or of qmusb_update_outputs()
 */
QMUSB_EXPORT int qmusb_bench_set(const qmusb_bench* bench, const char* board, qmusb_board* handle,
                                 const char* const* names, const int* levels, size_t count);

/**
 * @brief Reads one named line's logical level from one status packet.
 * @param bench a bench
 * @param board a board name of the bench
 * @param handle the board
 * @param name a line name of that board
 * @param[out] level 0 or 1
 * @return 0, ::QMUSB_ERR_NAME, ::QMUSB_ERR_ARGUMENT or an error of qmusb_read()
 */
QMUSB_EXPORT int qmusb_bench_get(const qmusb_bench* bench, const char* board, qmusb_board* handle,
                                 const char* name, int* level);

/** @} */

/**
 * @defgroup library The library
 * @{
 */

/**
 * @brief The library's version, e.g. "1.1.0".
 * @return a static text
 */
QMUSB_EXPORT const char* qmusb_version(void);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* QMUSB_H */
