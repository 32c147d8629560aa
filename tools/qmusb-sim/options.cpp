/*
 * Turns the simulator's arguments into one Options value saying which board numbers and IDs to
 * serve and how. The shared command-line parser calls back for each of the options declared here,
 * and the callback fills in Options one option at a time. Checks that involve two options wait
 * until that parse has ended, since options may come in either order. The boards then come from a
 * bench file or from --boards and --ids; both ways leave boards, numbers and ids agreeing on the
 * count.
 */
#include "options.h"

#include <algorithm>
#include <utility>

#include "qm/numbers.h"
#include "serving/command_line.h"

namespace sim {

namespace {

// Splits at commas and keeps the order and any duplicates, so "7,7" is two boards with ID 7. An ID
// is pushed before the loop can return, so a successful result holds at least one.
qm::Result<std::vector<uint8_t>> parseIds(const std::string& list) {
    std::vector<uint8_t> ids;
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        // Without a further comma, npos as the length takes the rest of the text. For "3,0x10" the
        // first pass takes "3", and the second starts at 2 and takes "0x10".
        std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
        const std::optional<unsigned long> id = qm::parseNumber(item, 255);
        if (!id) return qm::Error{"bad board ID '" + item + "' (0 to 255, decimal or 0x hex)"};
        ids.push_back(static_cast<uint8_t>(*id));
        if (comma == std::string::npos) {
            return ids;
        }
        start = comma + 1;
    }
}

// Codes for the options without a short letter. A new one needs an entry here, a row in kOptions
// and a branch in the callback of parseOptions.
enum LongOnly { kBoards = serving::kFirstOwnOption, kIds, kManual, kQuiet, kControl, kBench };

const std::vector<option> kOptions = serving::optionTable({
    {"boards", required_argument, nullptr, kBoards},
    {"ids", required_argument, nullptr, kIds},
    {"manual", no_argument, nullptr, kManual},
    {"quiet", no_argument, nullptr, kQuiet},
    {"control", no_argument, nullptr, kControl},
    {"bench", required_argument, nullptr, kBench},
});

}  // namespace

qm::Result<Options> parseOptions(int argc, char** argv) {
    Options options;
    bool boardsGiven = false;
    bool idsGiven = false;
    // Handles one option. A repeated --boards, --ids or --bench is an error, while repeating a
    // plain switch just sets it again.
    auto take = [&](int c, const std::string& value) -> qm::Status {
        if (c == kBoards) {
            const std::optional<unsigned long> n = qm::parseNumber(value, kMaxBoards);
            if (boardsGiven) return qm::Error{"--boards given twice"};
            // The parse only bounds the count from above, so 0 has to be refused separately.
            if (!n || *n < 1) return qm::Error{"bad board count '" + value + "' (1 to 8)"};
            options.boards = static_cast<int>(*n);
            boardsGiven = true;
        } else if (c == kIds) {
            if (idsGiven) return qm::Error{"--ids given twice"};
            qm::Result<std::vector<uint8_t>> ids = parseIds(value);
            if (!ids) return qm::Error{ids.error()};
            options.ids = std::move(ids.value());
            idsGiven = true;
        } else if (c == kManual) {
            options.manual = true;
        } else if (c == kQuiet) {
            options.quiet = true;
        } else if (c == kControl) {
            options.control = true;
        } else if (c == kBench) {
            // A non-empty benchPath doubles as the mark that --bench was given, here and after the
            // parse. That is why an empty value is refused below: it would look like no --bench.
            if (!options.benchPath.empty()) return qm::Error{"--bench given twice"};
            if (value.empty()) return qm::Error{"--bench needs a file"};
            options.benchPath = value;
        }
        return qm::Done{};
    };
    const qm::Status parsed =
        serving::parseCommandLine(argc, argv, "h", kOptions, &options.common, take);
    if (!parsed) return qm::Error{parsed.error()};

    if (!options.benchPath.empty()) {
        if (boardsGiven || idsGiven || options.manual) {
            return qm::Error{"--bench gives the boards: no --boards, --ids or --manual with it"};
        }
        qm::Result<std::vector<BenchBoard>> bench = loadBench(options.benchPath);
        if (!bench) return qm::Error{bench.error()};
        options.bench = std::move(bench.value());
        // Options promises ascending numbers. Sorting before the two lists are filled keeps index
        // i on the same board in bench, numbers and ids: boards 5 (ID 9) and 2 (ID 4) give numbers
        // 2, 5 and ids 4, 9.
        std::sort(options.bench.begin(), options.bench.end(),
                  [](const BenchBoard& a, const BenchBoard& b) { return a.number < b.number; });
        for (const BenchBoard& b : options.bench) {
            options.numbers.push_back(b.number);
            options.ids.push_back(b.id);
        }
        options.boards = static_cast<int>(options.bench.size());
        return options;
    }
    if (idsGiven) {
        int count = static_cast<int>(options.ids.size());
        // The ID list sets the board count when --boards is absent: "--ids 3,9" serves two boards.
        // With --boards the two counts must agree.
        if (!boardsGiven) {
            if (count > kMaxBoards) {
                return qm::Error{"--ids lists " + std::to_string(count) + " IDs; at most 8 boards"};
            }
            options.boards = count;
        } else if (count != options.boards) {
            return qm::Error{"--ids lists " + std::to_string(count) + " IDs for " +
                             std::to_string(options.boards) + " boards"};
        }
    } else {
        // Each board's ID is its number, so boards can be told apart.
        for (int n = 0; n < options.boards; ++n) {
            options.ids.push_back(static_cast<uint8_t>(n));
        }
    }
    // Runs last because --ids may have changed the count just above.
    for (int n = 0; n < options.boards; ++n) options.numbers.push_back(n);
    return options;
}

// The limit of 8 is spelled out here and in the messages of parseOptions, so a change to
// kMaxBoards has to reach those texts too.
const char* usage() {
    return "usage: qmusb-sim [--boards N] [--ids ID,...] [--manual] [--quiet]\n"
           "                 [--keep-outputs] [--max-connections N] [--control]\n"
           "       qmusb-sim --bench FILE [--quiet] [--keep-outputs] [--max-connections N]\n"
           "                 [--control]\n"
           "       qmusb-sim --help | --version\n"
           "Serves virtual Quillmar-Usb boards 0 to N-1 to the EZ-USB driver stand-in.\n"
           "  --boards N    number of boards, 1 to 8 (default 1, or the count of --ids)\n"
           "  --ids ID,...  board IDs, one per board, decimal or 0x hex (default: the\n"
           "                board's number)\n"
           "  --manual      inputs are set with 'inputs' (default: loopback, each input line\n"
           "                follows output line n AND its enable bit)\n"
           "  --bench FILE  serve the boards of a bench file (qmusb-bench(5)) with their\n"
           "                numbers and IDs, and play its sim rules: inputs follow\n"
           "                outputs after their delays, or hold a level\n"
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
