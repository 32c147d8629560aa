/*
 * Sorts a socket failure into the cause a client is told, by its errno and stage or by how the
 * transfer ended.
 */
#include "failure_cause.h"

#include <cerrno>

namespace ezusb::detail {

Result failed(int err, Stage stage) {
    // Shortages go first, whatever the stage: EMFILE while opening says nothing about the board
    // and must not read as noDevice.
    switch (err) {
        case ENOMEM:
        case ENOBUFS:
        case EMFILE:
        case ENFILE:
            return {Failure::system, err};
        default:
            break;
    }
    if (stage == Stage::connect) return {Failure::noDevice, err};
    switch (err) {
        case ETIMEDOUT:
        case EAGAIN:
            return {Failure::timeout, err};
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
        case ESHUTDOWN:
        case ECONNABORTED:
            return {Failure::closed, err};
        default:
            return {Failure::system, err};
    }
}

Result failed(Io outcome, int err) {
    switch (outcome) {
        // err is ignored here and in the next case, so expire() can pass 0.
        case Io::timeout:
            return {Failure::timeout, ETIMEDOUT};
        case Io::closed:
            return {Failure::closed, ECONNRESET};
        default:
            return failed(err, Stage::transfer);
    }
}

}  // namespace ezusb::detail
