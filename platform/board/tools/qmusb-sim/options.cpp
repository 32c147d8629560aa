/*
 * Turns the command line into an Options record and holds the usage text. parseOptions() first
 * lets getopt_long() walk the arguments, storing each value and noting which options came, then
 * checks the board count and the ID list against each other. On success there is one ID per board,
 * whether the IDs were listed or filled in. The first problem found ends parsing with a reason in
 * *error, and *options may then be partly filled.
 */
#include "options.h"

#include <getopt.h>

#include "qm/numbers.h"
#include "serving/connection_cap.h"
#include "serving/option_errors.h"

namespace sim {

namespace {

// Appends to *ids and does not clear it, so IDs read before a bad item stay there on failure. For
// "3,0x10" the first pass takes "3" and moves start to 2; the second finds no comma, takes the
// rest as 16 and returns.
bool parseIds(const std::string& list, std::vector<uint8_t>* ids, std::string* error) {
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
        const std::optional<unsigned long> id = qm::parseNumber(item, 255);
        if (!id) {
            *error = "bad board ID '" + item + "' (0 to 255, decimal or 0x hex)";
            return false;
        }
        // The bound of 255 given to parseNumber() is what lets the ID fit a byte.
        ids->push_back(static_cast<uint8_t>(*id));
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// Values start above any character code, so they cannot be mistaken for 'h' or for the '?' and ':'
// that getopt_long() returns on errors.
enum LongOnly {
    kBoards = 256,
    kIds,
    kManual,
    kQuiet,
    kKeepOutputs,
    kMaxConnections,
    kVersion,
    kControl
};

// The null flag pointers make getopt_long() return the last field; the all-zero entry ends the
// table.
const option kOptions[] = {
    {"boards", required_argument, nullptr, kBoards},
    {"ids", required_argument, nullptr, kIds},
    {"manual", no_argument, nullptr, kManual},
    {"quiet", no_argument, nullptr, kQuiet},
    {"keep-outputs", no_argument, nullptr, kKeepOutputs},
    {"max-connections", required_argument, nullptr, kMaxConnections},
    {"control", no_argument, nullptr, kControl},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// Expects options->ids to be empty on entry, since IDs are only ever appended.
bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
    bool boardsGiven = false;
    bool idsGiven = false;
    bool maxConnectionsGiven = false;
    serving::startOptions();
    // The '+' stops at the first argument that is not an option, and the ':' reports a missing
    // value as ':' instead of '?', with no message printed by getopt itself.
    for (int c; (c = getopt_long(argc, argv, "+:h", kOptions, nullptr)) != -1;) {
        // optarg is null for options that take no value, and a std::string must not be built from
        // null.
        const std::string value = optarg != nullptr ? optarg : "";
        if (c == kBoards) {
            const std::optional<unsigned long> n = qm::parseNumber(value, kMaxBoards);
            if (boardsGiven || !n || *n < 1) {
                *error = boardsGiven ? "--boards given twice"
                                     : "bad board count '" + value + "' (1 to 8)";
                return false;
            }
            options->boards = static_cast<int>(*n);
            boardsGiven = true;
        } else if (c == kIds) {
            // A second list would be appended to the first, so it is refused before parsing.
            if (idsGiven) {
                *error = "--ids given twice";
                return false;
            }
            if (!parseIds(value, &options->ids, error)) {
                return false;
            }
            idsGiven = true;
        } else if (c == kManual) {
            options->manual = true;
        } else if (c == kQuiet) {
            options->quiet = true;
        } else if (c == kControl) {
            options->control = true;
        } else if (c == kKeepOutputs) {
            options->keepOutputs = true;
        } else if (c == kMaxConnections) {
            if (maxConnectionsGiven) {
                *error = "--max-connections given twice";
                return false;
            }
            if (!serving::parseMaxConnections(value, &options->maxConnections, error)) {
                return false;
            }
            maxConnectionsGiven = true;
        } else if (c == 'h') {
            // Parsing goes on after --help, so a bad argument later on the line still fails.
            options->help = true;
        } else if (c == kVersion) {
            options->version = true;
        } else {
            *error = serving::optionError(c, argv);
            return false;
        }
    }
    *error = serving::operandError(argc, argv);
    // An empty string means no complaint about operands, so *error ends up empty on success.
    if (!error->empty()) {
        return false;
    }

    // Done after the loop so that --boards and --ids may come in either order. With --ids 5,6,7
    // alone there are 3 boards; adding --boards 2 is an error.
    if (idsGiven) {
        int count = static_cast<int>(options->ids.size());
        if (!boardsGiven) {
            // Here the count comes from the list and has not been through the --boards range
            // check.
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

// The limit of 8 is written out here and in the error messages, so a change to kMaxBoards must be
// made in those texts too.
const char* usage() {
    return "usage: qmusb-sim [--boards N] [--ids ID,...] [--manual] [--quiet]\n"
           "                 [--keep-outputs] [--max-connections N] [--control]\n"
           "       qmusb-sim --help | --version\n"
           "Serves virtual Quillmar-Usb boards 0 to N-1 to the EZ-USB driver stand-in.\n"
           "  --boards N    number of boards, 1 to 8 (default 1, or the count of --ids)\n"
           "  --ids ID,...  board IDs, one per board, decimal or 0x hex (default: the\n"
           "                board's number)\n"
           "  --manual      inputs are set with 'in' (default: loopback, each input line\n"
           "                follows output line n AND its enable bit)\n"
           "  --quiet       print no line per request\n"
           "  --keep-outputs\n"
           "                leave a board's outputs as they are when its last client\n"
           "                goes (default: a board left with outputs enabled, as by a\n"
           "                program that died, is disabled and cleared)\n"
           "  --max-connections N\n"
           "                connections served at once per board, 1 to 4096 (default\n"
           "                64); more are refused\n"
           "  --control     commands and answers as JSON lines on standard input and\n"
           "                output, for programs (see the man page)\n"
           "  --help        this text\n"
           "  --version     the program's version\n"
           "Type 'help' on standard input for the commands.\n";
}

}  // namespace sim
