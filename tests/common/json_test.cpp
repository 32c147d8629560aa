#include "qm/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    std::string text;
    std::string literal;
};

const Case kCases[] = {
    {"", "\"\""},
    {"Quillmar-Usb", "\"Quillmar-Usb\""},
    {"a \"b\" \\c/", "\"a \\\"b\\\" \\\\c/\""},
    {"tab\tnew\nline\r", "\"tab\\u0009new\\u000Aline\\u000D\""},
    {std::string("nul\0end", 7), "\"nul\\u0000end\""},
    {"esc\x1b del\x7f", "\"esc\\u001B del\\u007F\""},
    // UTF-8 stays as it is: two, three and four bytes.
    {"pr\xc3\xbc"
     "f \xe2\x9c\x93 \xf0\x9f\x94\x8c",
     "\"pr\xc3\xbc"
     "f \xe2\x9c\x93 \xf0\x9f\x94\x8c\""},
    // A byte that is not UTF-8 is one character (Latin-1) of its own.
    {"st\xe4tus", "\"st\\u00E4tus\""},
    {"\xc3", "\"\\u00C3\""},                                   // cut short at the end
    {"\xc3(", "\"\\u00C3(\""},                                 // no continuation
    {"\xc0\xaf", "\"\\u00C0\\u00AF\""},                        // overlong
    {"\xed\xa0\x80", "\"\\u00ED\\u00A0\\u0080\""},             // a surrogate
    {"\xf4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
    {"\x80x", "\"\\u0080x\""},                                 // a lone continuation
};

TEST(JsonTest, StringLiterals) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(qm::jsonString(c.text), c.literal);
    }
}

}  // namespace
