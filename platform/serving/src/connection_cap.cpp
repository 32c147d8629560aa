#include "serving/connection_cap.h"

#include "qm/numbers.h"

namespace serving {

bool parseMaxConnections(const std::string& text, size_t* count, std::string* error) {
    const std::optional<unsigned long> n = qm::parseUnsigned(text, 10, kMostMaxConnections);
    if (!n || *n < 1) {
        *error = "bad connection count '" + text + "' (1 to " +
                 std::to_string(kMostMaxConnections) + ")";
        return false;
    }
    *count = static_cast<size_t>(*n);
    return true;
}

}  // namespace serving
