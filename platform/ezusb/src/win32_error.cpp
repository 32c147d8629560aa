/*
 * Maps socket failures to a Win32 error value and, separately, to a Failure cause. Each mapping
 * has a form for a bare errno with its stage, and one for an Io outcome that falls back on the
 * errno form. The two errno switches are parallel, so a new errno case usually belongs in both.
 */
#include "win32_error.h"

#include <cerrno>

#include "ezusb/protocol.h"

namespace ezusb::detail {

uint32_t win32Error(int err, Stage stage) {
    switch (err) {
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        case ENOMEM:
        case ENOBUFS:
        case EMFILE:
        case ENFILE:
            return kErrorNotEnoughMemory;
        default:
            break;
    }
    // Refusals and exhausted resources have returned by now, so any other errno while connecting,
    // even ETIMEDOUT, reads as a missing board.
    if (stage == Stage::connect) return kErrorFileNotFound;
    switch (err) {
        case ETIMEDOUT:
        case EAGAIN:
            return kErrorSemTimeout;
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
        case ESHUTDOWN:
        case ECONNABORTED:
            return kErrorDeviceNotConnected;
        default:
            return kErrorGenFailure;
    }
}

uint32_t win32Error(Io outcome, int err) {
    switch (outcome) {
        case Io::timeout:
            return kErrorSemTimeout;
        case Io::closed:
            return kErrorDeviceNotConnected;
        default:
            // Only here does `err` matter; time-outs and closed streams are decided by the outcome
            // alone.
            return win32Error(err, Stage::transfer);
    }
}

Failure failureOf(int err, Stage stage) {
    // EACCES and EPERM have no case here: they give noDevice at connect and system during a
    // transfer, while win32Error reports access denied for both.
    switch (err) {
        case ENOMEM:
        case ENOBUFS:
        case EMFILE:
        case ENFILE:
            return Failure::system;
        default:
            break;
    }
    if (stage == Stage::connect) return Failure::noDevice;
    switch (err) {
        case ETIMEDOUT:
        case EAGAIN:
            return Failure::timeout;
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
        case ESHUTDOWN:
        case ECONNABORTED:
            return Failure::closed;
        default:
            return Failure::system;
    }
}

Failure failureOf(Io outcome, int err) {
    switch (outcome) {
        case Io::timeout:
            return Failure::timeout;
        case Io::closed:
            return Failure::closed;
        default:
            return failureOf(err, Stage::transfer);
    }
}

}  // namespace ezusb::detail
