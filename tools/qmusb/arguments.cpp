/*
 * Reads qmusb's command lines and turns the text of each value into a checked number, mask,
 * duration or condition. parseOptions hands options to a command's handler, which can pass the
 * shared ones to commonOption, and returns the positional arguments. chooseBoard takes the board
 * out of those, which changes the count expectArguments sees. A --bench option must be handled
 * before chooseBoard or parseBoard runs, because both consult the bench file in use.
 */
#include "arguments.h"

#include <cstdio>
#include <cstring>

#include "bench_names.h"
#include "qm/numbers.h"
#include "qm/option_errors.h"

namespace qmcli {

namespace {

// Longest duration: what a 32-bit millisecond count holds (about 49 days).
constexpr unsigned long kMaxDurationMs = 0xFFFFFFFFul;

}  // namespace

// getopt_long keeps its position in globals, so startOptions comes before the loop and optind is
// read only after it. GNU getopt_long also reorders argv as it goes, moving the positional
// arguments behind the options.
std::vector<std::string> parseOptions(int argc, char** argv, const char* shortOptions,
                                      const option* longOptions,
                                      const std::function<void(int, const char*)>& handle) {
    // A leading ':' makes getopt report a missing value apart from an
    // unknown option. qmusb's options mix with its operands, so no '+'.
    const std::string shorts = std::string(":") + shortOptions;
    qm::startOptions();
    while (true) {
        const int c = getopt_long(argc, argv, shorts.c_str(), longOptions, nullptr);
        if (c == -1) {
            break;
        }
        if (c == '?' || c == ':') {
            throw UsageError(qm::optionError(c, argv, argc, longOptions));
        }
        handle(c, optarg);
    }
    std::vector<std::string> arguments;
    for (int i = optind; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

// Compares whole words up to "--" without knowing which options take values. So "--bench -h"
// counts as asking for help, while an h grouped with other short letters is not seen here.
bool helpAsked(int argc, char** argv, const char* help) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(help, stdout);
            return true;
        }
    }
    return false;
}

void expectArguments(const std::vector<std::string>& arguments, size_t count, const char* names) {
    if (arguments.size() < count) {
        throw UsageError(std::string("missing ") + names);
    }
    if (arguments.size() > count) {
        // With more than `count` arguments, index `count` is the first one too many: for a count
        // of 1 and "0 x" the message names "x".
        throw UsageError("unexpected argument '" + arguments[count] + "'");
    }
}

BoardChoice chooseBoard(std::vector<std::string>* arguments, std::optional<unsigned> id,
                        size_t after, int highest) {
    BoardChoice choice;
    bench();  // a bad $QMUSB_BENCH is an error before any board is opened
    // With `after` 1 and --id given, "3 00FF" is an error because "3" is one argument too many and
    // reads as a board. "00FF" alone passes as the command's own argument. A size above `after`
    // also guarantees that front() exists.
    if (id && arguments->size() > after && qm::parseUnsigned(arguments->front(), 10, ~0ul)) {
        throw UsageError("BOARD '" + arguments->front() + "' and --id " + std::to_string(*id) +
                         ": give one of them");
    }
    if (id) {
        choice.id = id;
    } else if (!arguments->empty()) {
        const std::string& given = arguments->front();
        // Plain digits mean a board number even with a bench file in use, so a bench board named
        // only with digits cannot be chosen by that name here.
        const bool isNumber =
            !given.empty() && given.find_first_not_of("0123456789") == std::string::npos;
        if (!isNumber && bench() != nullptr) {
            qmusb_bench_address address;
            // The lookup only proves that the name exists; the address is dropped and the choice
            // keeps the name.
            if (qmusb_bench_board_address(bench(), given.c_str(), &address) != 0) {
                throw UsageError(qmusb_last_error_message());
            }
            choice.bench = given;
        } else {
            choice.number = parseBoard(given, highest);
        }
        // `given` refers to this first element, so the erase must follow its last use.
        arguments->erase(arguments->begin());
    } else {
        throw UsageError("missing BOARD (or --id ID)");
    }
    return choice;
}

unsigned parseId(const std::string& text, std::optional<unsigned> earlier) {
    // Checked before the value is parsed, so a second --id is reported as a repeat even when its
    // own value is bad.
    if (earlier) {
        throw UsageError("--id given twice ('" + text + "' after " + std::to_string(*earlier) +
                         "): give one board");
    }
    const auto id = qm::parseNumber(text, 255);
    if (!id) {
        throw UsageError("board ID '" + text + "': 0 to 255, decimal or hex after 0x");
    }
    return static_cast<unsigned>(*id);
}

// Sets one bit per line: "2,5,7" gives 0x04 | 0x20 | 0x80 = 0xA4. A line listed twice sets the
// same bit again and changes nothing.
uint16_t parseLines(const std::string& text) {
    uint16_t mask = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // When comma is npos the difference is still larger than what is left, and substr stops at
        // the end of the text.
        const std::string one = text.substr(start, comma - start);
        const auto line = qm::parseUnsigned(one, 10, 15);
        if (!line) {
            throw UsageError("line '" + one + "': lines are numbered 0 to 15");
        }
        mask |= static_cast<uint16_t>(1u << *line);
        if (comma == std::string::npos) {
            return mask;
        }
        start = comma + 1;
    }
}

// A command's own options must not reuse the codes I, j, B or h. The null entry stays last because
// getopt_long finds the end of the table by it.
std::vector<option> withCommonOptions(std::initializer_list<option> own) {
    std::vector<option> all(own);
    all.push_back({"id", required_argument, nullptr, 'I'});
    all.push_back({"json", no_argument, nullptr, 'j'});
    all.push_back({"bench", required_argument, nullptr, 'B'});
    all.push_back({"help", no_argument, nullptr, 'h'});
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
}

// Returns false for 'h' too, although withCommonOptions adds --help, so that code is left to the
// caller.
bool commonOption(int c, const char* value, CommonOptions* common) {
    if (c == 'I') {
        common->id = parseId(value, common->id);
    } else if (c == 'j') {
        common->json = true;
    } else if (c == 'B') {
        useBench(value);
    } else {
        return false;
    }
    return true;
}

int parseBoard(const std::string& text, int highest) {
    const std::string range = "boards are numbered 0 to " + std::to_string(highest);
    // Parsed without the board limit so that the two failures get different messages: "abc" may be
    // a bench name and gets the hint about bench files, while 9 with a highest board of 7 gets
    // only the range.
    const auto number = qm::parseUnsigned(text, 10, ~0ul);
    if (!number) {
        throw UsageError("board '" + text + "': " + range +
                         (bench() == nullptr ? ", or named by a bench file (--bench FILE)" : ""));
    }
    if (*number > static_cast<unsigned long>(highest)) {
        throw UsageError("board " + text + ": " + range);
    }
    return static_cast<int>(*number);
}

uint16_t parseWord(const std::string& text, const char* what) {
    const auto value = qm::parseHexDigits(text, 4);
    if (!value) {
        throw UsageError(std::string(what) + " '" + text + "': 1 to 4 hex digits, like 00FF");
    }
    return static_cast<uint16_t>(*value);
}

unsigned long parseCount(const std::string& text, const char* what) {
    const auto value = qm::parseUnsigned(text, 10, ~0ul);
    if (!value || *value == 0) {
        throw UsageError(std::string(what) + " '" + text + "': a whole number, 1 or more");
    }
    return *value;
}

// Tries each unit whose suffix ends the text. For "2m" only "m" fits: 2 is within 4294967295 /
// 60000 = 71582, and the result is 120000 ms. Dividing the limit by the unit first keeps the
// product within kMaxDurationMs.
std::chrono::milliseconds parseDuration(const std::string& text, const char* what) {
    struct Unit {
        const char* suffix;
        unsigned long ms;
    };
    static const Unit units[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}};
    for (const Unit& unit : units) {
        const size_t length = std::strlen(unit.suffix);
        if (text.size() <= length || text.compare(text.size() - length, length, unit.suffix) != 0) {
            continue;
        }
        const std::string digits = text.substr(0, text.size() - length);
        // "5ms" also ends in "s": only a number before the suffix counts.
        const auto value = qm::parseUnsigned(digits, 10, kMaxDurationMs / unit.ms);
        if (value && *value > 0) {
            return std::chrono::milliseconds(*value * unit.ms);
        }
        // The number was read but is 0, so no other unit can help and the error follows.
        if (value) {
            break;
        }
    }
    throw UsageError(std::string(what) + " '" + text +
                     "': a whole number above 0 and a unit, like 500ms, 10s or 2m");
}

namespace {

struct ConditionName {
    Condition condition;
    const char* name;
};
// The one place where names are tied to conditions, for parsing and for messages. A Condition
// without a row here would be named "?".
const ConditionName conditionNames[] = {{Condition::kRising, "rising"},
                                        {Condition::kFalling, "falling"},
                                        {Condition::kBoth, "both"},
                                        {Condition::kHigh, "high"},
                                        {Condition::kLow, "low"}};

}  // namespace

// The list of names grows while searching, so it is complete by the time the throw is reached. A
// real condition that is not in `allowed` is refused like an unknown word.
Condition parseCondition(const std::string& text, const char* what,
                         const std::vector<Condition>& allowed) {
    std::string names;
    for (const Condition c : allowed) {
        names += std::string(names.empty() ? "" : ", ") + conditionName(c);
        if (text == conditionName(c)) {
            return c;
        }
    }
    throw UsageError(std::string(what) + " '" + text + "': one of " + names);
}

const char* conditionName(Condition condition) {
    for (const ConditionName& c : conditionNames) {
        if (c.condition == condition) {
            return c.name;
        }
    }
    return "?";
}

// Picks the largest unit that loses nothing: 120000 is "2m", 90000 is "90s" and 1250 stays
// "1250ms". For 1500 the tenths are 1500 / 100 % 10 = 5, giving "1.5s". Zero divides evenly by a
// minute and prints "0m".
std::string formatDuration(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    if (ms % 60000 == 0) {
        return std::to_string(ms / 60000) + "m";
    }
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + "s";
    }
    if (ms > 1000 && ms % 100 == 0) {
        return std::to_string(ms / 1000) + "." + std::to_string(ms / 100 % 10) + "s";
    }
    return std::to_string(ms) + "ms";
}

}  // namespace qmcli
