#include "qm/option_errors.h"

namespace qm {

void startOptions() {
    optind = 0;  // glibc: start over, also inside a cluster of short options
    opterr = 0;
}

std::string optionError(int result, char* const* argv, int argc, const option* longOptions) {
    // A long option always moves optind past itself, so argv[optind - 1]
    // names it; a short one may sit inside a cluster (-xy) and is named by
    // optopt, which is 0 for an unknown long option.
    const std::string given = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
    const bool isLong = given.compare(0, 2, "--") == 0;
    const std::string shortName = std::string("-") + static_cast<char>(optopt);
    if (result == '?' && optopt == 0) {
        return "unknown option '" + given.substr(0, given.find('=')) + "'";
    }
    if (result == '?' && isLong && given.find('=') != std::string::npos) {
        // A value given to an option that takes none; names may be abbreviated.
        const std::string name = given.substr(2, given.find('=') - 2);
        for (const option* o = longOptions; o->name != nullptr; ++o) {
            if (o->val == optopt && std::string(o->name).compare(0, name.size(), name) == 0) {
                return std::string("option '--") + o->name + "' takes no value";
            }
        }
    }
    if (result == ':') return "option '" + (isLong ? given : shortName) + "' needs a value";
    return "unknown option '" + shortName + "'";
}

std::string operandError(int argc, char* const* argv) {
    if (optind >= argc) return "";
    return "unexpected argument '" + std::string(argv[optind]) + "'";
}

}  // namespace qm
