/*
 * Pins the text forms of numbers and byte runs: fixed-width words keep only their low bits and use
 * capital digits, while byte lists use small digits, single spaces and a trailing mark when cut.
 */
#include "qm/hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Hex, WordsAndBytesInTheLogsForms) {
    EXPECT_EQ(qm::hex8(0x2), "0x02");
    EXPECT_EQ(qm::hex8(0x1FF), "0xFF");  // only the low byte
    EXPECT_EQ(qm::hex16(0x1B), "0x001B");
    EXPECT_EQ(qm::hex16(0x12345), "0x2345");
}

TEST(Hex, BytesAreCutAtTheLimit) {
    const std::vector<uint8_t> bytes = {0x01, 0xA0, 0xFF};
    EXPECT_EQ(qm::hexBytes(bytes.data(), bytes.size()), "01 a0 ff");
    EXPECT_EQ(qm::hexBytes(bytes.data(), bytes.size(), 2), "01 a0 ...");
    EXPECT_EQ(qm::hexBytes(bytes.data(), bytes.size(), 3), "01 a0 ff");
    EXPECT_EQ(qm::hexBytes(bytes.data(), 0), "");
    const std::vector<uint8_t> packet(65, 0);
    const std::string text = qm::hexBytes(packet.data(), packet.size());
    // Each of the 64 bytes takes three characters except the last, which has no space after it:
    // 191, and 195 with the mark.
    EXPECT_EQ(text.size(), 64 * 3 - 1 + 4);  // 64 bytes, then " ..."
}

}  // namespace
