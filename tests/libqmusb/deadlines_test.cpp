// A call of several requests has one answer limit for all of them: a board
// that answers late to each cannot make a call take the limit once per
// request, and open by ID asks the boards side by side.
#include <memory>
#include <vector>

#include "ezusb/protocol.h"
#include "fixture.h"
#include "support/scripted_server.h"

namespace libqmusb_test {
namespace {

constexpr uint64_t kLimitNs = uint64_t{ezusb::kAnswerLimitMs} * 1000000u;
// Late, but each answer alone within the limit.
constexpr auto kLate = std::chrono::milliseconds(ezusb::kAnswerLimitMs - 100);

TEST_F(Boards, ADriveOpenOfABoardAnsweringLateHasOneAnswerLimit) {
    add(0);
    rig.faults(0).setStall(kLate);
    Handle h;
    const uint64_t start = nowNs();
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, h.out()), QMUSB_ERR_TIMEOUT)
        << "the status read and the first command together take longer than the limit";
    EXPECT_GE(nowNs() - start, kLimitNs);
    EXPECT_TRUE(Contains(message(), "board 0: no answer within 2000 ms"));
    EXPECT_EQ(h.board, nullptr);

    // Each call has a limit of its own: an observing open takes one request.
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
}

TEST_F(Boards, AStringInTheFirstLanguageHasOneAnswerLimit) {
    add(0);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    rig.faults(0).setStall(kLate);
    char text[64];
    EXPECT_EQ(qmusb_get_string(h, 2, 0, text, sizeof text), QMUSB_ERR_TIMEOUT)
        << "the language list and the string together take longer than the limit";
}

TEST(Deadlines, OpenByIdAsksSilentBoardsSideBySide) {
    std::vector<std::unique_ptr<ezusb_test::ScriptedServer>> silent;
    for (int n = 0; n < 8; ++n) {
        silent.push_back(
            std::make_unique<ezusb_test::ScriptedServer>(n, std::vector<std::vector<uint8_t>>{}));
    }
    Handle h;
    const uint64_t start = nowNs();
    EXPECT_EQ(qmusb_open_id(3, QMUSB_OPEN_OBSERVE, h.out()), QMUSB_ERR_TIMEOUT);
    const uint64_t took = nowNs() - start;
    EXPECT_GE(took, kLimitNs);
    // One after another they would take the limit eight times over.
    EXPECT_LT(took, 4 * kLimitNs);
    EXPECT_TRUE(Contains(message(), "board ID 3: no board answers with it in "));
    EXPECT_TRUE(Contains(message(), "8 could not be asked"));
}

TEST_F(Boards, OpenByIdTakesTheBoardItAsked) {
    board::BoardConfig config;
    config.id = 9;
    add(2);
    board::VirtualBoard& wanted = add(5, config);
    Handle h;
    ASSERT_EQ(qmusb_open_id(9, QMUSB_OPEN_DRIVE, h.out()), 0) << message();
    EXPECT_EQ(qmusb_board_number(h), 5);
    ASSERT_EQ(qmusb_write(h, 0x1234, 0xFFFF), 0) << message();
    const auto commands = receivedCommands(wanted);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().output, 0x1234);
}

}  // namespace
}  // namespace libqmusb_test
