#include "serving/option_errors.h"

#include <cstring>

namespace serving {

void startOptions() {
    optind = 0;  // glibc: start over, also inside a cluster of short options
    opterr = 0;
}

std::string optionError(int result, char* const* argv) {
    const char* arg = optind > 0 ? argv[optind - 1] : "";
    if (std::strncmp(arg, "--", 2) == 0) {
        const char* equals = std::strchr(arg, '=');
        const std::string name = equals ? std::string(arg, equals) : std::string(arg);
        if (result == ':') return "option " + name + " needs a value";
        // getopt_long names the option it knows (optopt) when its value is wrong.
        if (optopt != 0 && equals != nullptr) return "option " + name + " takes no value";
        return "unknown argument '" + name + "'";
    }
    const std::string name = std::string("-") + static_cast<char>(optopt);
    if (result == ':') return "option " + name + " needs a value";
    return "unknown argument '" + name + "'";
}

std::string operandError(int argc, char* const* argv) {
    if (optind >= argc) return "";
    return "unknown argument '" + std::string(argv[optind]) + "'";
}

}  // namespace serving
