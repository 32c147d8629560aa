/*
 * Holds the text of each thread's latest failure and maps error codes to fixed phrases. The
 * setters return the code they are given, so a failing path can set its message and return in one
 * statement. Nothing here clears a message, so it is meaningful only after a call that failed.
 */
#include "errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qmusb.h"

namespace qmusb {

namespace {
// A fixed buffer: setting a message never allocates, so a failing read on a
// warm handle stays allocation-free too.
thread_local char lastMessage[512];
}  // namespace

// Text beyond 511 characters is cut off. Arguments must not point into lastMessage, which is being
// overwritten while they are read.
int fail(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(lastMessage, sizeof lastMessage, format, args);
    va_end(args);
    return code;
}

int failWith(int code, const char* text) {
    // Copied through "%s" so that percent signs in the text stay literal.
    std::snprintf(lastMessage, sizeof lastMessage, "%s", text);
    return code;
}

}  // namespace qmusb

extern "C" const char* qmusb_strerror(int code) {
    switch (code) {
        case QMUSB_OK:
            return "success";
        case QMUSB_ERR_ARGUMENT:
            return "bad argument";
        case QMUSB_ERR_NO_BOARD:
            return "no such board";
        case QMUSB_ERR_DIRECTORY:
            return "device directory not usable";
        case QMUSB_ERR_REFUSED:
            return "connection refused by the board's server";
        case QMUSB_ERR_GONE:
            return "board gone";
        case QMUSB_ERR_TIMEOUT:
            return "no answer in time";
        case QMUSB_ERR_PROTOCOL:
            return "malformed or stray answer";
        case QMUSB_ERR_REQUEST:
            return "the board failed the request";
        case QMUSB_ERR_AMBIGUOUS:
            return "several boards answer to that ID";
        case QMUSB_ERR_OBSERVE_ONLY:
            return "board opened to observe only";
        case QMUSB_ERR_BUSY:
            return "busy";
        case QMUSB_ERR_NOT_WATCHING:
            return "no watch runs";
        case QMUSB_ERR_FORKED:
            return "handle of the parent process";
        case QMUSB_ERR_SYSTEM:
            return "system resource failed";
        case QMUSB_ERR_CLAIMED:
            return "board claimed by another driver";
        case QMUSB_ERR_BENCH:
            return "bad bench file";
        case QMUSB_ERR_NAME:
            return "no such name in the bench";
        default:
            return "unknown error";
    }
}

// Points at the calling thread's own buffer: the next failure on this thread overwrites it, and it
// ends with the thread.
extern "C" const char* qmusb_last_error_message(void) {
    return qmusb::lastMessage;
}
