// Whole lines on stdout from any thread, never interleaved.
#pragma once

#include <string>

namespace sim {

void printLine(const std::string& line);
// The time since start in seconds, for request lines.
std::string elapsed();

}  // namespace sim
