// Descriptor strings: two requests, 8-bit text, the caller's buffer untouched
// on every failure.
#include <cstring>
#include <ostream>

#include "board/testing.h"
#include "library_fixture.h"

namespace {

// No expected text holds this byte, so a position that still has it was not written.
constexpr char kFill = '\x7E';

// Board 0 is open and its log empty when a test starts, so the requests a test counts are those of
// its own string calls. The text buffer is all kFill, and its 64 bytes reach well past the 33 that
// the longest text takes.
class Strings : public LibraryTest {
  protected:
    board::VirtualBoard* b = nullptr;
    char text[64];

    void SetUp() override {
        b = &rig.add(0);
        ASSERT_EQ(lib.Open(0), 1);
        b->clearLog();
        memset(text, kFill, sizeof text);
    }

    // A descriptor: length byte, type 3, then the bytes given.
    static std::vector<uint8_t> descriptor(uint8_t length, std::vector<uint8_t> body) {
        // The length byte is taken as given and never checked against the body, so a test can make
        // the two disagree: length 10 with two code units is a descriptor of 6 bytes that claims
        // 10.
        std::vector<uint8_t> d;
        d.reserve(body.size() + 2);
        d.push_back(length);
        d.push_back(3);
        for (uint8_t b : body) d.push_back(b);
        return d;
    }

    // Splits each code unit into its low byte and then its high byte, the order USB uses: U+0141
    // becomes 41 01.
    static std::vector<uint8_t> units(const std::u16string& s) {
        std::vector<uint8_t> body;
        for (char16_t c : s) {
            body.push_back(static_cast<uint8_t>(c & 0xFF));
            body.push_back(static_cast<uint8_t>(c >> 8));
        }
        return body;
    }

    // True when no byte from `first` to the end of the buffer was written; 0 asks about the whole
    // buffer, and the text's length plus one skips the text and its NUL.
    bool untouchedFrom(size_t first) const {
        for (size_t i = first; i < sizeof text; ++i)
            if (text[i] != kFill) return false;
        return true;
    }
};

TEST_F(Strings, FourLettersAndANulAndNothingMore) {
    board::testing::setDescriptor(*b, 1, descriptor(10, units(u"ABCD")));
    lib.GetVendor(0, text);
    // The explicit length makes the comparison cover the NUL as well; a plain C string comparison
    // would stop before it.
    EXPECT_EQ(std::string(text, 5), std::string("ABCD\0", 5));
    EXPECT_TRUE(untouchedFrom(5));
}

TEST_F(Strings, RequestsSendTheOpenedRecordsAndLengths) {
    board::testing::setDescriptor(*b, 1, descriptor(6, units(u"VV")));
    board::testing::setDescriptor(*b, 2, descriptor(8, units(u"DDD")));
    board::testing::setDescriptor(*b, 0, descriptor(4, {0x09, 0x04}));
    lib.Close(0);
    ASSERT_EQ(lib.Open(0), 1);  // reopening stores the same records again
    b->clearLog();
    lib.GetVendor(0, text);
    lib.GetDevice(0, text);
    lib.GetVersion(0, text);
    auto log = b->log();
    ASSERT_EQ(log.size(), 6u);
    const uint8_t indexes[] = {1, 2, 0};
    const uint32_t lengths[] = {6, 8, 4};
    // The log holds two requests per call, so i / 2 picks the call and i % 2 the request. The
    // first asks for 4 bytes and the second for the descriptor's own length: log[3] is GetDevice's
    // second request, with index 2 and 8 bytes.
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].code, kGetString);
        EXPECT_EQ(log[i].input, (std::vector<uint8_t>{indexes[i / 2], 0, 27, 0}));
        EXPECT_EQ(log[i].outLen, i % 2 == 0 ? 4u : lengths[i / 2]);
    }
}

// One length byte with the body behind it, and what the read must make of them.
struct LengthCase {
    uint8_t length;
    size_t bodyBytes;
    int chars;  // -1: buffer untouched
    size_t requests;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << "length byte " << int(c.length);
}

class StringLengths : public Strings, public ::testing::WithParamInterface<LengthCase> {};

// The length byte less its 2 header bytes, halved and rounded down, gives the characters, with 32
// as the limit: 11 gives 4, 64 gives 31, 66 gives 32 and 255 is cut from 126 to 32. Lengths 2 and
// 3 hold no whole code unit and leave the buffer alone after both requests; length 0 ends the read
// after the first.
TEST_P(StringLengths, LengthByteDecidesTheCharacters) {
    const LengthCase c = GetParam();
    std::vector<uint8_t> body;
    // Even offsets carry the letters and odd ones the zero high bytes, so the body reads a, 0, b,
    // 0; after z the letters start again at a.
    for (size_t i = 0; i < c.bodyBytes; ++i) body.push_back(i % 2 ? 0 : 'a' + (i / 2) % 26);
    board::testing::setDescriptor(*b, 1, descriptor(c.length, body));
    lib.GetVendor(0, text);
    EXPECT_EQ(b->log().size(), c.requests);
    if (c.chars < 0) {
        EXPECT_TRUE(untouchedFrom(0));
        return;
    }
    for (int i = 0; i < c.chars; ++i) EXPECT_EQ(text[i], 'a' + i % 26) << i;
    EXPECT_EQ(text[c.chars], '\0');
    // The NUL takes one more byte, so the longest text of 32 characters fills 33.
    EXPECT_TRUE(untouchedFrom(c.chars + 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, StringLengths,
                         ::testing::Values(LengthCase{2, 0, -1, 2}, LengthCase{3, 1, -1, 2},
                                           LengthCase{0, 8, -1, 1}, LengthCase{11, 9, 4, 2},
                                           LengthCase{255, 253, 32, 2}, LengthCase{66, 64, 32, 2},
                                           LengthCase{64, 62, 31, 2}),
                         [](const auto& info) {
                             return "Length" + std::to_string(info.param.length);
                         });

// The high byte is dropped without a replacement character: U+0141 comes out as 0x41, the letter
// A.
TEST_F(Strings, OnlyTheLowByteOfEachCodeUnit) {
    board::testing::setDescriptor(*b, 2, descriptor(8, units(u"\u0141x\u00E9")));
    lib.GetDevice(0, text);
    EXPECT_EQ(std::string(text, 4), std::string("\x41x\xE9\0", 4));
}

// The count of code units ends the text, not the first zero byte, so B is still written after the
// NUL that U+0100 leaves.
TEST_F(Strings, ACodeUnitWithLowByteZeroLeavesANul) {
    board::testing::setDescriptor(*b, 2, descriptor(8, units(u"A\u0100B")));
    lib.GetDevice(0, text);
    EXPECT_EQ(std::string(text, 4), std::string("A\0B\0", 4));
    EXPECT_TRUE(untouchedFrom(4));
}

TEST_F(Strings, VersionConvertsTheLanguageList) {
    board::testing::setDescriptor(*b, 0, descriptor(4, {0x09, 0x04}));
    lib.GetVersion(0, text);
    EXPECT_EQ(std::string(text, 2), std::string("\x09\0", 2));
    EXPECT_TRUE(untouchedFrom(2));
}

TEST_F(Strings, ConvertsOnlyTheCodeUnitsReceived) {
    // The length byte claims four code units; the board sends two.
    board::testing::setDescriptor(*b, 1, descriptor(10, units(u"AB")));
    lib.GetVendor(0, text);
    EXPECT_EQ(std::string(text, 3), std::string("AB\0", 3));
    EXPECT_TRUE(untouchedFrom(3));
}

TEST_F(Strings, FailuresLeaveTheBufferUntouched) {
    board::testing::setDescriptor(*b, 1, descriptor(10, units(u"ABCD")));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    } cases[] = {
        {"first request fails", [&] { rig.faults(0).setFailRequests(true); },
         [&] { rig.faults(0).setFailRequests(false); }},
        {"second request fails", [&] { rig.faults(0).setFailAfter(1); },
         [&] { rig.faults(0).setFailRequests(false); }},
        {"unknown index", [&] { board::testing::removeDescriptor(*b, 1); },
         [&] { board::testing::setDescriptor(*b, 1, descriptor(10, units(u"ABCD"))); }},
        {"slot closed", [&] { lib.Close(0); }, [&] { lib.Open(0); }},
        {"board unplugged", [&] { rig.server().unplug(0); },
         [&] {
             rig.server().plug(0);
             lib.Close(0);
             lib.Open(0);
         }},
    };
    // The buffer is not refilled between cases, as each must leave it as it was. Every undo has to
    // bring back a working board, or the next case would fail for the wrong reason.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        lib.GetVendor(0, text);
        EXPECT_TRUE(untouchedFrom(0));
        c.undo();
    }
    // Without a read that succeeds at the end, a board left broken by an early case would let all
    // later ones pass.
    lib.GetVendor(0, text);
    EXPECT_EQ(std::string(text, 5), std::string("ABCD\0", 5)) << "and the board still works";
}

// The empty log shows that the null buffer is noticed before the first request, not just before
// the copy.
TEST_F(Strings, ANullBufferSendsNothing) {
    lib.GetVendor(0, nullptr);
    lib.GetDevice(0, nullptr);
    lib.GetVersion(0, nullptr);
    EXPECT_TRUE(b->log().empty());
}

}  // namespace
