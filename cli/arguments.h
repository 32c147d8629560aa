// Parsing of qmusb's command lines: options through getopt_long, and the
// board numbers, port words, counts and durations they carry. A bad value
// throws UsageError, which main turns into a message and exit status 2.
#pragma once

#include <getopt.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qmusb {

// Exit statuses of every command.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;  // no board, a time-out, a file that cannot be written
constexpr int kExitUsage = 2;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs getopt_long over a command's arguments (argv[0] is the command's
// name). Each option goes to `handle` with its value (null for none); the
// arguments that are not options are returned in order.
std::vector<std::string> parseOptions(int argc, char** argv, const char* shortOptions,
                                      const option* longOptions,
                                      const std::function<void(int, const char*)>& handle);

// Prints `help` to standard output and returns true when the arguments ask
// for it; checked before anything else, so --help never touches a board and
// is not held up by a bad value beside it.
bool helpAsked(int argc, char** argv, const char* help);

// parseOptions for a command whose one option is --json (besides --help,
// answered by helpAsked first); *json tells whether it was given.
std::vector<std::string> parseJsonOnly(int argc, char** argv, bool* json);

// Exactly `count` positional arguments, named in `names` for the message.
void expectArguments(const std::vector<std::string>& arguments, size_t count, const char* names);

int parseBoard(const std::string& text);

// A port word or mask: 1 to 4 hex digits, "0x" allowed. `what` names the
// value in the message ("output word").
uint16_t parseWord(const std::string& text, const char* what);

// A decimal count, 1 or more.
unsigned long parseCount(const std::string& text, const char* what);

// A duration with its unit: 500ms, 10s, 2m; more than 0.
std::chrono::milliseconds parseDuration(const std::string& text, const char* what);

// "500ms", "1.5s", "2m" for messages.
std::string formatDuration(std::chrono::milliseconds duration);

}  // namespace qmusb
