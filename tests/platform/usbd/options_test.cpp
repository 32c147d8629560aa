/*
 * Runs the command-line parser in-process on made-up argument lists and checks both what it
 * accepts and what it refuses. Each test hands its arguments to parse(), which builds the
 * argc/argv pair and returns either an Options value or an error text. Accepted lists are checked
 * field by field, with the defaults in a test of their own. Refused lists are rows of one table,
 * run as a parameterized test that looks for a fragment of the expected message.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace usbd {
namespace {

// Takes the list by value because parseOptions gets writable char pointers into these very
// strings, which live until the call returns. The array has no closing null pointer, so the count
// alone marks its end.
qm::Result<Options> parse(std::vector<std::string> args) {
    // The program name fills argv[0]. It goes in before any pointer is taken, since the insert
    // moves the strings.
    args.insert(args.begin(), "qmusb-usbd");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(Options, ReadsIdsInterfaceAndFlags) {
    const auto parsed =
        parse({"--device", "04B4:1004", "--device=4b4:1005", "--device", "04b4:1004", "--interface",
               "2", "-v", "--wait", "--rescan", "--keep-outputs", "--max-connections", "4096"});
    ASSERT_TRUE(parsed) << parsed.error();
    const Options& options = parsed.value();
    // Three ids were given, but 04B4:1004 and 04b4:1004 differ in letter case alone and so are the
    // same id.
    ASSERT_EQ(options.devices.size(), 2u);  // the repeated id counts once
    EXPECT_EQ(idText(options.devices[0]), "04b4:1004");
    EXPECT_EQ(idText(options.devices[1]), "04b4:1005");
    EXPECT_EQ(options.interfaceNumber, 2);
    EXPECT_TRUE(options.verbose);
    EXPECT_TRUE(options.wait);
    EXPECT_TRUE(options.rescan);
    EXPECT_TRUE(options.common.keepOutputs);
    EXPECT_EQ(options.common.maxConnections, 4096u);
}

TEST(Options, HelpAndVersionNeedNoDevice) {
    struct Case {
        const char* flag;
        bool help;
        bool version;
    };
    for (const Case& c :
         {Case{"--help", true, false}, Case{"-h", true, false}, Case{"--version", false, true}}) {
        // The flag is the whole command line, so this also shows that the "no --device given"
        // error does not apply here.
        const auto parsed = parse({c.flag});
        ASSERT_TRUE(parsed) << c.flag << ": " << parsed.error();
        EXPECT_EQ(parsed.value().common.help, c.help) << c.flag;
        EXPECT_EQ(parsed.value().common.version, c.version) << c.flag;
    }
}

TEST(Options, DefaultsToInterfaceZeroQuietAndHotplug) {
    const auto parsed = parse({"--device", "ffff:0"});
    ASSERT_TRUE(parsed) << parsed.error();
    const Options& options = parsed.value();
    // A one-digit product is accepted, and idText pads it to four digits.
    EXPECT_EQ(idText(options.devices.at(0)), "ffff:0000");
    EXPECT_EQ(options.interfaceNumber, 0);
    EXPECT_FALSE(options.verbose || options.wait || options.rescan || options.common.help ||
                 options.common.keepOutputs);
    EXPECT_EQ(options.common.maxConnections, 64u);
}

struct BadCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold letters
    // and digits only.
    const char* name;
    std::vector<std::string> args;
    const char* error;
};

// GoogleTest finds this by argument lookup and prints the case name in place of a dump of the
// struct's bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionsRefuse : public testing::TestWithParam<BadCase> {};

TEST_P(OptionsRefuse, WithAClearError) {
    const auto parsed = parse(GetParam().args);
    EXPECT_FALSE(parsed);
    // A fragment is enough, so a row can leave out the parts of the message it does not care
    // about.
    EXPECT_NE(parsed.error().find(GetParam().error), std::string::npos) << parsed.error();
}

// The limits are tested one step outside: 0 and 4097 connections fail, while 4096 passes in the
// first test.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsRefuse,
    testing::Values(
        BadCase{"NoDevice", {}, "no --device given"},
        BadCase{"OnlyFlags", {"--verbose"}, "no --device given"},
        BadCase{"NoColon", {"--device", "04b4"}, "bad device id '04b4'"},
        BadCase{"NotHex", {"--device", "04g4:1004"}, "bad device id"},
        BadCase{"TooLong", {"--device", "04b4:10045"}, "bad device id"},
        BadCase{"EmptyProduct", {"--device", "04b4:"}, "bad device id"},
        BadCase{"Signed", {"--device", "-4b4:1004"}, "bad device id"},
        BadCase{"MissingValue", {"--device"}, "option '--device' needs a value"},
        BadCase{"InterfaceTooBig", {"--device", "1:2", "--interface", "256"}, "bad interface"},
        BadCase{"InterfaceNegative", {"--device", "1:2", "--interface", "-1"}, "bad interface"},
        BadCase{"InterfaceTwice",
                {"--device", "1:2", "--interface", "1", "--interface", "1"},
                "--interface given twice"},
        BadCase{"ValueOnAFlag", {"--device", "1:2", "--verbose=yes"}, "takes no value"},
        BadCase{"Unknown", {"--device", "1:2", "--serial"}, "unknown option '--serial'"},
        BadCase{"UnknownShort", {"--device", "1:2", "-x"}, "unknown option '-x'"},
        BadCase{"HexPrefixedId", {"--device", "0x4b4:1004"}, "bad device id"},
        BadCase{"InterfaceInHex", {"--device", "1:2", "--interface", "0x1"}, "bad interface"},
        BadCase{"Positional", {"--device", "1:2", "04b4:1004"}, "unexpected argument '04b4:1004'"},
        BadCase{"NoConnections",
                {"--device", "1:2", "--max-connections", "0"},
                "bad connection count '0' (1 to 4096)"},
        BadCase{"TooManyConnections",
                {"--device", "1:2", "--max-connections", "4097"},
                "bad connection count '4097'"},
        BadCase{"ConnectionsNotANumber",
                {"--device", "1:2", "--max-connections", "many"},
                "bad connection count 'many'"},
        BadCase{"ConnectionsTwice",
                {"--device", "1:2", "--max-connections", "2", "--max-connections", "3"},
                "--max-connections given twice"},
        BadCase{"ValueOnKeepOutputs", {"--device", "1:2", "--keep-outputs=no"}, "takes no value"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace usbd
