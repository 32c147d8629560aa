// What the servers' command lines have in common: the options both take,
// the parsing in the words qmusb uses, and what is done with the command
// line before serving starts.
#pragma once

#include <getopt.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serving/connection_cap.h"

namespace serving {

struct CommonOptions {
    bool keepOutputs = false;  // leave a board driven when its last client goes
    size_t maxConnections = kDefaultMaxConnections;  // per board
    bool help = false;
    bool version = false;
    bool maxConnectionsGiven = false;
};

// What getopt_long returns for them; a server's own long-only options take
// the values from kFirstOwnOption on.
enum CommonOption { kKeepOutputs = 0x100, kMaxConnections, kVersion, kFirstOwnOption };

// `own` followed by --keep-outputs, --max-connections N, -h/--help, --version
// and the end of the table.
std::vector<option> optionTable(std::vector<option> own);

// A server's own option `c` (its val in the table) with its value ("" for
// none): false with *error when it refuses the value.
using TakeOption = std::function<bool(int c, const std::string& value, std::string* error)>;

// Parses argv with getopt_long over `table` (from optionTable) and
// `shortOptions` ("h" and the server's own): takes the common options into
// *common and hands every other one to `take`. False with *error, in the
// words qmusb uses, at the first option or operand refused.
bool parseCommandLine(int argc, char** argv, const char* shortOptions,
                      const std::vector<option>& table, CommonOptions* common,
                      const TakeOption& take, std::string* error);

// After the command line is parsed (`parsed` false with `error`): the exit
// status when the program ends here, 2 after the error and a hint on
// standard error, 0 after --help or --version on standard output; nothing
// when it goes on to serve.
std::optional<int> endOfCommandLine(const char* program, bool parsed, const std::string& error,
                                    const CommonOptions& options, const char* usage);

// watchStopSignals() (serving/stop_signals.h) into *stopFd; 1 after saying
// why on standard error when it fails.
std::optional<int> watchStopSignals(const char* program, int* stopFd);

// The start of a server's main(): its command line parsed into *options by
// `parse` (bool(int, char**, Options*, std::string*)) and answered as above,
// then the stop signals watched into *stopFd. The exit status when the
// program ends here; nothing when it goes on to serve.
template <typename Options, typename Parse>
std::optional<int> startServer(const char* program, int argc, char** argv, Parse parse,
                               const char* usage, Options* options, int* stopFd) {
    std::string error;
    const bool parsed = parse(argc, argv, options, &error);
    if (auto status = endOfCommandLine(program, parsed, error, options->common, usage)) {
        return status;
    }
    return watchStopSignals(program, stopFd);
}

}  // namespace serving
