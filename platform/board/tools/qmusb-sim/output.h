// Whole lines on stdout from any thread, never interleaved, through a queue
// that never makes the caller wait for the output (serving/log_queue.h).
#pragma once

#include <string>

namespace sim {

void printLine(const std::string& line);
// The time since start in seconds, for request lines.
std::string elapsed();

}  // namespace sim
