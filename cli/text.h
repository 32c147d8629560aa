// Text forms of what qmusb prints: port words, times, the board's 8-bit
// strings for a terminal and for JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qmusb {

// "0x00FF".
std::string hexWord(uint16_t word);
// "0x07".
std::string hexByte(unsigned byte);

// "2 5 7": the numbers of the lines set in `word`.
std::string lineList(uint16_t word);

// Seconds with microseconds: "12.345678".
std::string seconds(std::chrono::microseconds time);

// The library's text is one byte per character, the low byte of each USB
// code unit, so Latin-1. For a terminal: UTF-8, control characters as \xHH.
std::string printable(const std::string& latin1);
// A JSON string literal, quotes included.
std::string jsonString(const std::string& latin1);

// Writes `text` to standard output and flushes it; false when that failed
// (the reader went away), after which the caller stops.
bool writeOut(const std::string& text);

// True when standard output is a pipe whose reader has gone, so a command
// that prints rarely stops without waiting for its next line.
bool outputGone();

}  // namespace qmusb
