/*
 * Parses a server's command line, its own options together with those both servers share, and
 * answers the outcomes that end the program early. optionTable() builds the table that
 * parseCommandLine() walks, filling CommonOptions and handing other options to the server's
 * callback. The helpers that return an optional int give an exit status to end with, or nothing
 * when the program should go on.
 */
#include "serving/command_line.h"

#include <cstdio>
#include <utility>

#include "qm/option_errors.h"
#include "qm/version.h"
#include "serving/stop_signals.h"

namespace serving {

namespace {

// What became of `c` when it is a common option: taken, or its value refused
// or the option given twice. Nothing for a server's own option.
std::optional<qm::Status> takeCommonOption(int c, const std::string& value,
                                           CommonOptions* options) {
    switch (c) {
        case kKeepOutputs:
            options->keepOutputs = true;
            return qm::Status(qm::Done{});
        case kMaxConnections: {
            if (options->maxConnectionsGiven) {
                return qm::Status(qm::Error{"--max-connections given twice"});
            }
            // Set before the value is parsed, and tested above, so a second --max-connections is
            // refused even when it repeats the same number.
            options->maxConnectionsGiven = true;
            qm::Result<size_t> count = parseMaxConnections(value);
            if (!count) return qm::Status(qm::Error{count.error()});
            options->maxConnections = count.value();
            return qm::Status(qm::Done{});
        }
        case 'h':
            options->help = true;
            return qm::Status(qm::Done{});
        case kVersion:
            options->version = true;
            return qm::Status(qm::Done{});
        default:
            return std::nullopt;
    }
}

}  // namespace

// getopt_long() stops at the all-zero row, so it has to come last, and `own` must be passed
// without one or the common options after it would not be found.
std::vector<option> optionTable(std::vector<option> own) {
    own.push_back({"keep-outputs", no_argument, nullptr, kKeepOutputs});
    own.push_back({"max-connections", required_argument, nullptr, kMaxConnections});
    own.push_back({"help", no_argument, nullptr, 'h'});
    own.push_back({"version", no_argument, nullptr, kVersion});
    own.push_back({nullptr, 0, nullptr, 0});
    return own;
}

// Stops at the first error. Help and version are only recorded here, so "--help" followed by a bad
// option still fails.
qm::Status parseCommandLine(int argc, char** argv, const char* shortOptions,
                            const std::vector<option>& table, CommonOptions* common,
                            const TakeOption& take) {
    // "+": parsing stops at the first operand; ":": a missing value is ':'.
    const std::string shorts = std::string("+:") + shortOptions;
    qm::startOptions();
    for (int c; (c = getopt_long(argc, argv, shorts.c_str(), table.data(), nullptr)) != -1;) {
        if (c == '?' || c == ':') return qm::Error{qm::optionError(c, argv, argc, table.data())};
        // optarg is null for an option without a value, and a std::string cannot be made from
        // null.
        const std::string value = optarg != nullptr ? optarg : "";
        std::optional<qm::Status> taken = takeCommonOption(c, value, common);
        // Common options are tried first, so an own option that reused one of their codes would
        // not reach `take`.
        if (!taken) taken = take(c, value);
        if (!*taken) return *taken;
    }
    const std::string operand = qm::operandError(argc, argv);
    if (!operand.empty()) return qm::Error{operand};
    return qm::Done{};
}

int refuseCommandLine(const char* program, const std::string& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, error.c_str(), program);
    return 2;
}

std::optional<int> answerHelpOrVersion(const char* program, const CommonOptions& options,
                                       const char* usage) {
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

// On failure the error is printed, 1 is returned and *stopFd is left untouched.
std::optional<int> watchStopSignals(const char* program, int* stopFd) {
    qm::Result<int> watched = watchStopSignals();
    if (!watched) {
        std::fprintf(stderr, "%s: %s\n", program, watched.error().c_str());
        return 1;
    }
    *stopFd = watched.value();
    return std::nullopt;
}

}  // namespace serving
