// The client's results as tests compare and print them.
#pragma once

#include <cerrno>
#include <cstring>
#include <ostream>

#include "ezusb/client.h"

namespace ezusb {

// Both fields count: kClosed and kClosedMidAnswer share a cause and differ only in the error,
// while kMalformed and kStray share EPROTO and differ only in the cause.
inline bool operator==(const Result& a, const Result& b) {
    return a.cause == b.cause && a.error == b.error;
}

inline void PrintTo(const Result& r, std::ostream* os) {
    // Indexed by the numeric value of cause, so the names must stay in the order of Failure's
    // enumerators, with an entry for each one.
    static const char* const kNames[] = {"none",     "noDevice", "directory", "untrusted",
                                         "closed",   "timeout",  "malformed", "stray",
                                         "answered", "failed",   "system"};
    *os << kNames[static_cast<int>(r.cause)] << " (" << std::strerror(r.error) << ")";
}

}  // namespace ezusb

namespace ezusb_test {

inline ezusb::Result answered(int error) {
    return {ezusb::Failure::answered, error};
}
inline const ezusb::Result kTimedOut{ezusb::Failure::timeout, ETIMEDOUT};
inline const ezusb::Result kClosed{ezusb::Failure::closed, ECONNRESET};
// The same cause as kClosed; EPROTO instead of ECONNRESET tells the two apart.
inline const ezusb::Result kClosedMidAnswer{ezusb::Failure::closed, EPROTO};
inline const ezusb::Result kFailedBefore{ezusb::Failure::failed, ENOTCONN};
inline const ezusb::Result kMalformed{ezusb::Failure::malformed, EPROTO};
inline const ezusb::Result kStray{ezusb::Failure::stray, EPROTO};

}  // namespace ezusb_test
