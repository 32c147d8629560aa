#include "options.h"

#include <cctype>

namespace sim {

namespace {

bool parseDigits(const std::string& digits, int base, unsigned long max, unsigned long* value) {
    if (digits.empty() || digits.size() > 10) {
        return false;
    }
    unsigned long result = 0;
    for (char c : digits) {
        int digit;
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = c - '0';
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            return false;
        }
        result = result * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
        if (result > max) {
            return false;
        }
    }
    *value = result;
    return true;
}

bool hasHexPrefix(const std::string& text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool parseIds(const std::string& list, std::vector<uint8_t>* ids, std::string* error) {
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
        unsigned long id;
        if (!parseNumber(item, 255, &id)) {
            *error = "bad board ID '" + item + "' (0 to 255, decimal or 0x hex)";
            return false;
        }
        ids->push_back(static_cast<uint8_t>(id));
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

}  // namespace

bool parseNumber(const std::string& text, unsigned long max, unsigned long* value) {
    if (hasHexPrefix(text)) {
        return parseDigits(text.substr(2), 16, max, value);
    }
    return parseDigits(text, 10, max, value);
}

bool parseHex(const std::string& text, unsigned long max, unsigned long* value) {
    return parseDigits(hasHexPrefix(text) ? text.substr(2) : text, 16, max, value);
}

bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
    bool boardsGiven = false;
    bool idsGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool takesValue = arg == "--boards" || arg == "--ids";
        size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            takesValue = arg == "--boards" || arg == "--ids";
            if (!takesValue) {
                *error = "option " + arg + " takes no value";
                return false;
            }
        } else if (takesValue) {
            if (i + 1 >= argc) {
                *error = "option " + arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }

        if (arg == "--boards") {
            unsigned long n;
            if (boardsGiven || !parseNumber(value, kMaxBoards, &n) || n < 1) {
                *error = boardsGiven ? "--boards given twice"
                                     : "bad board count '" + value + "' (1 to 8)";
                return false;
            }
            options->boards = static_cast<int>(n);
            boardsGiven = true;
        } else if (arg == "--ids") {
            if (idsGiven) {
                *error = "--ids given twice";
                return false;
            }
            if (!parseIds(value, &options->ids, error)) {
                return false;
            }
            idsGiven = true;
        } else if (arg == "--manual") {
            options->manual = true;
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else {
            *error = "unknown argument '" + arg + "'";
            return false;
        }
    }

    if (idsGiven) {
        int count = static_cast<int>(options->ids.size());
        if (!boardsGiven) {
            if (count > kMaxBoards) {
                *error = "--ids lists " + std::to_string(count) + " IDs; at most 8 boards";
                return false;
            }
            options->boards = count;
        } else if (count != options->boards) {
            *error = "--ids lists " + std::to_string(count) + " IDs for " +
                     std::to_string(options->boards) + " boards";
            return false;
        }
    } else {
        // Each board's ID is its number, so boards can be told apart.
        for (int n = 0; n < options->boards; ++n) {
            options->ids.push_back(static_cast<uint8_t>(n));
        }
    }
    return true;
}

const char* usage() {
    return "usage: qmusb-sim [--boards N] [--ids ID,...] [--manual]\n"
           "Serves virtual Quillmar-Usb boards 0 to N-1 to the EZ-USB driver stand-in.\n"
           "  --boards N    number of boards, 1 to 8 (default 1, or the count of --ids)\n"
           "  --ids ID,...  board IDs, one per board, decimal or 0x hex (default: the\n"
           "                board's number)\n"
           "  --manual      inputs are set with 'in' (default: loopback, each input line\n"
           "                follows output line n AND its enable bit)\n"
           "Type 'help' on standard input for the commands.\n";
}

}  // namespace sim
