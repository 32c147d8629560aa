// The words for what getopt_long refuses, shared by the servers.
#include "qm/option_errors.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The value 256 is above any character, so long-only can't be mistaken for a short option; the
// other two share their values with -c and -q. The row of zeros ends the table, as getopt_long
// requires.
const option kOptions[] = {
    {"count", required_argument, nullptr, 'c'},
    {"quiet", no_argument, nullptr, 'q'},
    {"long-only", no_argument, nullptr, 256},
    {nullptr, 0, nullptr, 0},
};

// Parses args and returns the first error, or "" when all were taken.
std::string firstError(std::vector<std::string> args) {
    // getopt_long takes the first element for the program's name and starts parsing behind it.
    args.insert(args.begin(), "prog");
    // The pointers lead into the strings of args, so args must not change from here on. The null
    // that ends the array is not part of argc.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());
    // getopt_long keeps its place in global variables, so each parse has to be started anew.
    qm::startOptions();
    // The leading + stops at the first operand instead of moving operands to the end, and the
    // colon after it makes a missing value return ':' rather than '?' and keeps getopt_long from
    // printing messages itself.
    for (int c; (c = getopt_long(argc, argv.data(), "+:qc:", kOptions, nullptr)) != -1;) {
        if (c == '?' || c == ':') return qm::optionError(c, argv.data(), argc, kOptions);
    }
    // Reached only when no option was refused; what is left can be an operand, such as "extra", or
    // nothing, which gives "".
    return qm::operandError(argc, argv.data());
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class OptionErrors : public testing::TestWithParam<Case> {};

TEST_P(OptionErrors, AreWordedAlike) {
    EXPECT_EQ(firstError(GetParam().args), GetParam().error);
}

// The case names become test names, so they must be unique and hold letters and digits only. An
// abbreviated flag is reported by its full name when given a value, but by the text as typed when
// its value is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionErrors,
    testing::Values(
        Case{"AllTaken", {"--count", "3", "-q", "--count=4", "--long-only"}, ""},
        Case{"MissingValue", {"--quiet", "--count"}, "option '--count' needs a value"},
        Case{"MissingShortValue", {"-c"}, "option '-c' needs a value"},
        Case{"ValueOnAFlag", {"--quiet=yes"}, "option '--quiet' takes no value"},
        Case{"ValueOnAnAbbreviatedFlag", {"--qu=yes"}, "option '--quiet' takes no value"},
        Case{"MissingValueOfAnAbbreviation", {"--cou"}, "option '--cou' needs a value"},
        Case{"ValueOnALongOnlyFlag", {"--long-only=1"}, "option '--long-only' takes no value"},
        Case{"UnknownLong", {"--bogus"}, "unknown option '--bogus'"},
        Case{"UnknownLongWithAValue", {"--bogus=1"}, "unknown option '--bogus'"},
        Case{"UnknownShort", {"-x"}, "unknown option '-x'"},
        Case{"UnknownInACluster", {"-qx"}, "unknown option '-x'"},
        Case{"Operand", {"--quiet", "extra", "--count", "1"}, "unexpected argument 'extra'"},
        Case{"LoneDash", {"-"}, "unexpected argument '-'"},
        Case{"FirstErrorWins", {"--bogus", "--count"}, "unknown option '--bogus'"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A test parses many command lines; each starts afresh, even after one that
// stopped inside a cluster of short options.
TEST(OptionErrors, EachParseStartsAfresh) {
    // The parse stops at x with q still unread in the same argument; a leftover place in that
    // cluster would spoil the next call.
    EXPECT_EQ(firstError({"-xq"}), "unknown option '-x'");
    EXPECT_EQ(firstError({"-q"}), "");
    EXPECT_EQ(firstError({"extra"}), "unexpected argument 'extra'");
    EXPECT_EQ(firstError({"--quiet"}), "");
}

}  // namespace
