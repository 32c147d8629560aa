// What the servers' command lines have in common: the options both take,
// the parsing in the words qmusb uses, and what is done with the command
// line before serving starts.
#pragma once

#include <getopt.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qm/result.h"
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
// none); fails when it refuses the value.
using TakeOption = std::function<qm::Status(int c, const std::string& value)>;

// Parses argv with getopt_long over `table` (from optionTable) and
// `shortOptions` ("h" and the server's own): takes the common options into
// *common and hands every other one to `take`. Fails, in the words qmusb
// uses, at the first option or operand refused.
qm::Status parseCommandLine(int argc, char** argv, const char* shortOptions,
                            const std::vector<option>& table, CommonOptions* common,
                            const TakeOption& take);

// A command line refused: the error and a hint on standard error, and the
// exit status 2.
int refuseCommandLine(const char* program, const std::string& error);

// After the command line is accepted: the exit status 0 after --help or
// --version on standard output; nothing when the program goes on to serve.
std::optional<int> answerHelpOrVersion(const char* program, const CommonOptions& options,
                                       const char* usage);

// watchStopSignals() (serving/stop_signals.h) into *stopFd; 1 after saying
// why on standard error when it fails.
std::optional<int> watchStopSignals(const char* program, int* stopFd);

// The start of a server's main(): its command line parsed into *options by
// `parse` (qm::Result<Options>(int, char**)) and answered as above, then the
// stop signals watched into *stopFd. The exit status when the program ends
// here; nothing when it goes on to serve.
template <typename Options, typename Parse>
std::optional<int> startServer(const char* program, int argc, char** argv, Parse parse,
                               const char* usage, Options* options, int* stopFd) {
    qm::Result<Options> parsed = parse(argc, argv);
    if (!parsed) return refuseCommandLine(program, parsed.error());
    *options = std::move(parsed.value());
    if (auto status = answerHelpOrVersion(program, options->common, usage)) return status;
    return watchStopSignals(program, stopFd);
}

}  // namespace serving
