/*
 * Turns the decimal text of a connection count into a number, testing for 0 separately because
 * parseUnsigned() is given only the upper limit.
 */
#include "serving/connection_cap.h"

#include "qm/numbers.h"

namespace serving {

qm::Result<size_t> parseMaxConnections(const std::string& text) {
    const std::optional<unsigned long> n = qm::parseUnsigned(text, 10, kMostMaxConnections);
    if (!n || *n < 1) {
        return qm::Error{"bad connection count '" + text + "' (1 to " +
                         std::to_string(kMostMaxConnections) + ")"};
    }
    return static_cast<size_t>(*n);
}

}  // namespace serving
