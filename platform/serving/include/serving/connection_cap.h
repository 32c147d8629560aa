// The cap of connections each server serves at once to one board, as both
// take it on their command lines (--max-connections N).
#pragma once

#include <cstddef>
#include <string>

#include "qm/result.h"

namespace serving {

constexpr size_t kDefaultMaxConnections = 64;
constexpr size_t kMostMaxConnections = 4096;

// A count of 1 to kMostMaxConnections, decimal; the error names the value
// otherwise.
qm::Result<size_t> parseMaxConnections(const std::string& text);

}  // namespace serving
