#include "serving/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "qm/version.h"
#include "serving/option_errors.h"
#include "serving/stop_signals.h"

namespace serving {

namespace {

// True when `c` is a common option, taken; *error is set when its value is
// refused or it was given twice.
bool takeCommonOption(int c, const std::string& value, CommonOptions* options, std::string* error) {
    switch (c) {
        case kKeepOutputs:
            options->keepOutputs = true;
            return true;
        case kMaxConnections:
            if (options->maxConnectionsGiven) {
                *error = "--max-connections given twice";
            } else {
                parseMaxConnections(value, &options->maxConnections, error);
            }
            options->maxConnectionsGiven = true;
            return true;
        case 'h':
            options->help = true;
            return true;
        case kVersion:
            options->version = true;
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<option> optionTable(std::vector<option> own) {
    own.push_back({"keep-outputs", no_argument, nullptr, kKeepOutputs});
    own.push_back({"max-connections", required_argument, nullptr, kMaxConnections});
    own.push_back({"help", no_argument, nullptr, 'h'});
    own.push_back({"version", no_argument, nullptr, kVersion});
    own.push_back({nullptr, 0, nullptr, 0});
    return own;
}

bool parseCommandLine(int argc, char** argv, const char* shortOptions,
                      const std::vector<option>& table, CommonOptions* common,
                      const TakeOption& take, std::string* error) {
    // "+": parsing stops at the first operand; ":": a missing value is ':'.
    const std::string shorts = std::string("+:") + shortOptions;
    startOptions();
    for (int c; (c = getopt_long(argc, argv, shorts.c_str(), table.data(), nullptr)) != -1;) {
        if (c == '?' || c == ':') {
            *error = optionError(c, argv, argc, table.data());
            return false;
        }
        const std::string value = optarg != nullptr ? optarg : "";
        const bool taken =
            takeCommonOption(c, value, common, error) ? error->empty() : take(c, value, error);
        if (!taken) return false;
    }
    *error = operandError(argc, argv);
    return error->empty();
}

std::optional<int> endOfCommandLine(const char* program, bool parsed, const std::string& error,
                                    const CommonOptions& options, const char* usage) {
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, error.c_str(), program);
        return 2;
    }
    if (options.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", program, QM_VERSION);
        return 0;
    }
    return std::nullopt;
}

std::optional<int> watchStopSignals(const char* program, int* stopFd) {
    *stopFd = watchStopSignals();
    if (*stopFd >= 0) return std::nullopt;
    std::fprintf(stderr, "%s: cannot watch signals: %s\n", program, std::strerror(errno));
    return 1;
}

}  // namespace serving
