#include "serving/command_line.h"

#include <cstdio>
#include <utility>

#include "qm/version.h"

namespace serving {

std::vector<option> optionTable(std::vector<option> own) {
    own.push_back({"keep-outputs", no_argument, nullptr, kKeepOutputs});
    own.push_back({"max-connections", required_argument, nullptr, kMaxConnections});
    own.push_back({"help", no_argument, nullptr, 'h'});
    own.push_back({"version", no_argument, nullptr, kVersion});
    own.push_back({nullptr, 0, nullptr, 0});
    return own;
}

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

}  // namespace serving
