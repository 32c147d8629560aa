// What the servers' command lines have in common: the options both take,
// and what is done with the command line before serving starts.
#pragma once

#include <getopt.h>

#include <cstddef>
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
// and the end of the table. Parse with an optstring that holds "h".
std::vector<option> optionTable(std::vector<option> own);

// Takes getopt_long's result `c` with its value when it is a common option:
// true once taken, or with *error set when the value is refused or given
// twice; false for any other result.
bool takeCommonOption(int c, const std::string& value, CommonOptions* options, std::string* error);

// After the command line is parsed (`parsed` false with `error`): the exit
// status when the program ends here, 2 after the error and a hint on
// standard error, 0 after --help or --version on standard output; nothing
// when it goes on to serve.
std::optional<int> endOfCommandLine(const char* program, bool parsed, const std::string& error,
                                    const CommonOptions& options, const char* usage);

}  // namespace serving
