// Text forms of what qmusb prints (lines, times, the board's strings for a
// terminal), and standard output with its errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qmcli {

// "2 5 7": the numbers of the lines set in `word`.
std::string lineList(uint16_t word);

// Seconds with microseconds: "12.345678".
std::string seconds(std::chrono::microseconds time);
// The same for the nanoseconds from `start` to `time`, both CLOCK_MONOTONIC.
std::string secondsSince(uint64_t start, uint64_t time);
uint64_t monotonicNs();

// "0x0409,0x0407"; "-" for none.
std::string languageList(const std::vector<uint16_t>& languages);
// "[1033, 1031]".
std::string jsonNumbers(const std::vector<uint16_t>& numbers);

// QuillmarUsb's strings are one byte per character (Latin-1): as UTF-8.
std::string fromLatin1(const std::string& latin1);

// libqmusb's strings are UTF-8. For a terminal: control characters as
// \xHH (qm/json.h writes them for JSON).
std::string printable(const std::string& utf8);

// Writes `text` to standard output and flushes it; false when that failed,
// after which the caller stops. The first failure is kept for main to
// report.
bool writeOut(const std::string& text);

// Standard output as the program ends: flushed; false, with `error` set,
// when something written to it was lost (a reader that went away is no
// failure: it chose to stop).
bool finishOutput(std::string* error);

// True when standard output is a pipe whose reader has gone, so a command
// that prints rarely stops without waiting for its next line.
bool outputGone();

}  // namespace qmcli
