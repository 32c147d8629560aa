/*
 * Runs one table of texts through two parsers, one bounded by a value and one by a digit count,
 * and then checks the parser that takes its base from the caller. A text counts only as a whole,
 * so signs, spaces and stray letters give no number.
 */
#include "qm/numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* text;
    std::optional<unsigned long> number;  // parseNumber(text, 255)
    std::optional<unsigned long> hex4;    // parseHexDigits(text, 4)
};

// The same text can mean two numbers: "255" is 255 to the first parser and 0x255 to the second. A
// 0x prefix is not one of the four digits, so "0x100" passes as hex, while "1ffff" has five and
// fails.
const Case kCases[] = {
    {"0", 0, 0},
    {"255", 255, 0x255},
    {"256", std::nullopt, 0x256},
    {"0x1f", 31, 0x1f},
    {"0XFF", 255, 0xff},
    {"0x100", std::nullopt, 0x100},
    {"ffff", std::nullopt, 0xffff},
    {"1ffff", std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt},
    {"0x", std::nullopt, std::nullopt},
    {"-1", std::nullopt, std::nullopt},
    {"+1", std::nullopt, std::nullopt},
    {" 1", std::nullopt, std::nullopt},
    {"1 ", std::nullopt, std::nullopt},
    {"1g", std::nullopt, std::nullopt},
    {"99999999999999999999999", std::nullopt, std::nullopt},
};

TEST(NumbersTest, ParsesWholeTextOnly) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(qm::parseNumber(c.text, 255), c.number);
        EXPECT_EQ(qm::parseHexDigits(c.text, 4), c.hex4);
    }
}

TEST(NumbersTest, DecimalOnlyRejectsHexDigits) {
    EXPECT_EQ(qm::parseUnsigned("12", 10, 100), 12ul);
    EXPECT_EQ(qm::parseUnsigned("1a", 10, 100), std::nullopt);
    // With an explicit base the prefix is refused even for base 16.
    EXPECT_EQ(qm::parseUnsigned("0x1", 16, 100), std::nullopt);
}

}  // namespace
