// Parsing of qmusb's command lines: options through getopt_long, and the
// board numbers, IDs, lines, port words, counts and durations they carry. A
// bad value throws UsageError, which main turns into a message and exit
// status 2.
#pragma once

#include <getopt.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qmcli {

// Exit statuses of every command.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;  // a board failed, a time-out, a file that cannot be written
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

// Exactly `count` positional arguments, named in `names` for the message.
void expectArguments(const std::vector<std::string>& arguments, size_t count, const char* names);

// The board a command works on: by its number, by the board ID it
// answers with (--id), or by its name in the bench file.
struct BoardChoice {
    std::optional<int> number;
    std::optional<unsigned> id;
    std::string bench;  // a board of the bench file, or empty
};

// libqmusb numbers boards as the device directory names them, from 0 up;
// QuillmarUsb (selftest) reaches 0 to 7 only.
constexpr int kHighestBoard = 2147483647;
constexpr int kHighestLibraryBoard = 7;

// The choice from --id when it was given, otherwise from the first
// positional argument (0 to `highest`, or a board name of the bench file),
// which it takes out of `arguments`. `after` is how many positional
// arguments follow BOARD: one more beside --id that reads as a board number
// is a BOARD given with --id.
BoardChoice chooseBoard(std::vector<std::string>* arguments, std::optional<unsigned> id,
                        size_t after = 0, int highest = kHighestBoard);

// The options every command that takes a board shares: --id ID, --json
// and --bench FILE.
struct CommonOptions {
    std::optional<unsigned> id;
    bool json = false;
};
// A command's own long options followed by --id, --json, --bench, --help
// and the terminating entry, for parseOptions.
std::vector<option> withCommonOptions(std::initializer_list<option> own);
// Takes --id and --json into `common` and --bench into the run's bench;
// false for any other option.
bool commonOption(int c, const char* value, CommonOptions* common);

int parseBoard(const std::string& text, int highest);

// A board ID: 0 to 255, decimal or 0x hex; `earlier` is an --id given
// before, which makes this one an error.
unsigned parseId(const std::string& text, std::optional<unsigned> earlier = std::nullopt);

// Input lines: "2" or "2,5,7", each 0 to 15; the mask of them.
uint16_t parseLines(const std::string& text);

// A port word or mask: 1 to 4 hex digits, "0x" allowed. `what` names the
// value in the message ("output word").
uint16_t parseWord(const std::string& text, const char* what);

// A decimal count, 1 or more.
unsigned long parseCount(const std::string& text, const char* what);

// A duration with its unit: 500ms, 10s, 2m; more than 0.
std::chrono::milliseconds parseDuration(const std::string& text, const char* what);

// What an edge or level option asks for.
enum class Condition { kRising, kFalling, kBoth, kHigh, kLow };

// One of the names in `allowed` ("rising", "falling", "both", "high",
// "low"); `what` names the option in the message.
Condition parseCondition(const std::string& text, const char* what,
                         const std::vector<Condition>& allowed);
const char* conditionName(Condition condition);

// "500ms", "1.5s", "2m" for messages.
std::string formatDuration(std::chrono::milliseconds duration);

}  // namespace qmcli
