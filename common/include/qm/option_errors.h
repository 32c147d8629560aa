// Every program parses its command line with getopt_long, quietly, and words
// what it refuses itself, in these words.
#pragma once

#include <getopt.h>

#include <string>

namespace qm {

// Readies getopt_long for a fresh argv (a test parses many) and silences
// its own messages. Use an optstring that starts with ':', so a missing value
// returns ':' (after a '+', which stops parsing at the first operand).
void startOptions();

// The error for what getopt_long just refused, given the ':' or '?' it
// returned and the option table it was given: "option '--boards' needs a
// value", "option '--manual' takes no value", "unknown option '--bogus'".
std::string optionError(int result, char* const* argv, int argc, const option* longOptions);

// "unexpected argument 'extra'" for the first operand getopt_long stopped
// at; "" when it took every argument.
std::string operandError(int argc, char* const* argv);

}  // namespace qm
