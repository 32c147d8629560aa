// What each mode sends, judged by the packets the board received.
#include <thread>

#include "fixture.h"

namespace libqmusb_test {
namespace {

TEST_F(Boards, ObserveSendsNothingThatChangesTheBoardNorAtClose) {
    board::VirtualBoard& b = add(0);
    // Another program drives the outputs.
    Handle driver;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, driver.out()), 0) << message();
    ASSERT_EQ(qmusb_write(driver, 0x00FF, 0xFFFF), 0) << message();
    // Drops the driver's own commands, so that changingRequests() below judges only what the
    // observer sent.
    b.clearLog();

    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    qmusb_state state;
    ASSERT_EQ(qmusb_read(h, &state), 0) << message();
    EXPECT_EQ(state.output, 0x00FF);
    EXPECT_EQ(state.enable, 0xFFFF);
    EXPECT_EQ(state.input, 0x00FF) << "loopback wiring";
    char text[64];
    EXPECT_GT(qmusb_get_string(h, 2, 0, text, sizeof text), 0) << message();
    ASSERT_EQ(qmusb_watch(h, 0xFFFF, QMUSB_EDGE_BOTH, 0), 0) << message();
    // Leaves time for polls, so that the requests of a running watch are judged too.
    std::this_thread::sleep_for(30ms);
    ASSERT_EQ(qmusb_unwatch(h), 0);
    // Counted after the unwatch, since running polls would add to the log between the two counts.
    const size_t before = b.log().size();
    EXPECT_EQ(qmusb_close(h.board), 0);
    h.board = nullptr;
    EXPECT_EQ(b.log().size(), before) << "closing an observer sends nothing";
    EXPECT_EQ(changingRequests(b), 0u);
    // Checked while `driver` is still open; its close at the end of the test gives the outputs
    // back.
    EXPECT_EQ(b.output(), 0x00FF);
    EXPECT_EQ(b.outputEnable(), 0xFFFF);
}

TEST_F(Boards, TheOpensStatusPacketIsKeptAndGivenWithoutARequest) {
    board::BoardConfig config;
    config.id = 42;
    board::VirtualBoard& b = add(0, config);
    Handle driver;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, driver.out()), 0) << message();
    ASSERT_EQ(qmusb_write(driver, 0x0081, 0x00FF), 0) << message();
    b.clearLog();

    Handle h;
    const uint64_t before = nowNs();
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    const uint64_t after = nowNs();
    // Moves the board on from 0x0081 to 0x0002, so that a state read afresh would differ from the
    // one kept at the open.
    ASSERT_EQ(qmusb_write(driver, 0x0002, 0x00FF), 0) << message();
    const size_t requests = b.log().size();
    qmusb_state state{};
    ASSERT_EQ(qmusb_open_state(h, &state), 0) << message();
    EXPECT_EQ(b.log().size(), requests) << "no request";
    EXPECT_EQ(state.id, 42);
    EXPECT_EQ(state.output, 0x0081) << "the words of the open's packet, not of now";
    EXPECT_EQ(state.enable, 0x00FF);
    EXPECT_EQ(state.input, 0x0081);
    EXPECT_GE(state.time_ns, before);
    EXPECT_LE(state.time_ns, after);
    EXPECT_EQ(qmusb_open_state(h, nullptr), QMUSB_ERR_ARGUMENT);
    EXPECT_EQ(qmusb_open_state(nullptr, &state), QMUSB_ERR_ARGUMENT);

    rig.server().unplug(0);
    // This read is how the handle meets the loss: qmusb_open_state sends no request and could not
    // find it out by itself.
    ASSERT_EQ(qmusb_read(h, &state), QMUSB_ERR_GONE);
    qmusb_state untouched{};
    EXPECT_EQ(qmusb_open_state(h, &untouched), QMUSB_ERR_GONE) << "a failed handle stays failed";
    EXPECT_EQ(untouched.output, 0);
}

TEST_F(Boards, DriveTakesTheOutputsAtOpenAndGivesThemBackAtClose) {
    board::VirtualBoard& b = add(0);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, h.out()), 0) << message();
    // Opening to drive enables all 16 lines at level 0, in one command.
    EXPECT_EQ(receivedCommands(b), (std::vector<Command>{{0x0000, 0xFFFF}}));
    ASSERT_EQ(qmusb_update_outputs(h, 0x000F, 0x0005), 0) << message();
    ASSERT_EQ(qmusb_update_outputs(h, 0x00F0, 0x00A0), 0) << message();
    // The first argument is the mask and the second the levels: 0x0005 under 0x000F, then 0x00A0
    // under 0x00F0, give 0x00A5 together.
    EXPECT_EQ(b.output(), 0x00A5) << "each change keeps the other lines";
    EXPECT_EQ(qmusb_close(h.board), 0);
    h.board = nullptr;
    // The last pair is sent by the close: all outputs low and no line enabled.
    EXPECT_EQ(receivedCommands(b),
              (std::vector<Command>{{0x0000, 0xFFFF}, {0x0005, 0xFFFF}, {0x00A5, 0xFFFF}, {0, 0}}));
}

TEST_F(Boards, KeepOutputsTakesThemAsTheyAreAndLeavesThemSo) {
    board::VirtualBoard& b = add(0);
    // Held open throughout: the server's fail-safe would clear the outputs
    // once the last connection went.
    Handle watcher;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, watcher.out()), 0);
    Handle first;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE | QMUSB_OPEN_KEEP_OUTPUTS, first.out()), 0);
    // With KEEP_OUTPUTS the open sends no command, unlike the plain open that writes zeros.
    EXPECT_TRUE(receivedCommands(b).empty());
    ASSERT_EQ(qmusb_write(first, 0x1235, 0x00FF), 0) << message();
    // One driver at a time: the first lets go of its claim, writing nothing.
    EXPECT_EQ(qmusb_close(first.board), 0);
    first.board = nullptr;
    EXPECT_EQ(b.outputEnable(), 0x00FF);
    b.clearLog();
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE | QMUSB_OPEN_KEEP_OUTPUTS, h.out()), 0);
    ASSERT_EQ(qmusb_update_outputs(h, 0x0001, 0x0000), 0) << message();
    EXPECT_EQ(qmusb_close(h.board), 0);
    h.board = nullptr;
    // Clearing bit 0 of 0x1235 gives 0x1234. This handle wrote neither that word nor the enable
    // word before, so both must come from the board's state. A single command also shows that
    // neither the open nor the close wrote one.
    EXPECT_EQ(receivedCommands(b), (std::vector<Command>{{0x1234, 0x00FF}}));
    EXPECT_EQ(b.outputEnable(), 0x00FF);
}

TEST_F(Boards, ARequestWaitsOutThePaceButNoPauseFollowsOne) {
    board::VirtualBoard& b = add(0);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    // A long pace, so that a pause before or after a request would be plain
    // beside a round trip.
    ASSERT_EQ(qmusb_set_pace_us(h, 200000), 0);
    // Longer than the pace of 200 ms, so the open's request no longer holds back the first read.
    std::this_thread::sleep_for(250ms);
    b.clearLog();
    qmusb_state state;
    const uint64_t start = nowNs();
    ASSERT_EQ(qmusb_read(h, &state), 0);
    const uint64_t lone = nowNs() - start;
    ASSERT_EQ(qmusb_read(h, &state), 0);
    // Sent a pace after the first, which was sent after `start`.
    EXPECT_GE(state.time_ns, start + 200000000u);
    ASSERT_EQ(qmusb_read(h, &state), 0);
    EXPECT_GE(state.time_ns, start + 400000000u);
    EXPECT_EQ(b.log().size(), 3u);
    // A pause before or after the read would bring `lone` to about 200 ms, twice this limit.
    EXPECT_LT(lone, 100000000u) << "a read after an idle pace neither waits nor pauses";
    EXPECT_EQ(qmusb_set_pace_us(h, 1000), 0);
}

TEST_F(Boards, StringsDescriptorsAndLanguages) {
    board::BoardConfig config;
    config.vendor = u"Quillmär";
    config.product = u"Quillmar-Usb \U0001F50C";
    config.languages = {0x0409, 0x0407};
    add(0, config);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    char text[64];
    // The length is in UTF-8 bytes without the terminator: eight characters, of which the ä takes
    // two bytes.
    EXPECT_EQ(qmusb_get_string(h, 1, 0, text, sizeof text), 9);
    EXPECT_STREQ(text, "Quillmär");
    EXPECT_EQ(qmusb_get_string(h, 2, 0x0409, text, sizeof text), 17);
    EXPECT_STREQ(text, "Quillmar-Usb \U0001F50C");
    // Cut at a character boundary, the whole length still told.
    char small[16] = {};
    // Of 15 bytes one goes to the terminator, leaving 14. The first 13 characters take 13 bytes
    // and the last one needs 4, so it is left out whole rather than split.
    EXPECT_EQ(qmusb_get_string(h, 2, 0, small, 15), 17);
    EXPECT_STREQ(small, "Quillmar-Usb ");
    uint16_t languages[1];
    // Returns how many languages the board has, not how many fitted; only one is written.
    EXPECT_EQ(qmusb_get_languages(h, languages, 1), 2);
    EXPECT_EQ(languages[0], 0x0409);
    uint8_t raw[8] = {0, 0, 0, 0, 0, 0, 0xAA, 0xAA};
    // Descriptor 0 lists the languages: a length byte, the string type 3, then two bytes for each
    // language with the low byte first, so 2 + 2 * 2 = 6 bytes.
    EXPECT_EQ(qmusb_get_descriptor(h, 0, 0, raw, 6), 6);
    EXPECT_EQ(raw[0], 6);
    EXPECT_EQ(raw[1], 3);
    EXPECT_EQ(raw[2], 0x09);
    EXPECT_EQ(raw[6], 0xAA) << "bytes past the count stay untouched";
    EXPECT_EQ(qmusb_get_string(h, 9, 0, text, sizeof text), QMUSB_ERR_REQUEST);
    qmusb_state state;
    EXPECT_EQ(qmusb_read(h, &state), 0) << "an unknown index does not fail the handle";
}

TEST_F(Boards, OpenByIdFindsTheOneBoardOrNamesEveryMatch) {
    board::BoardConfig config;
    config.id = 7;
    add(0, config);
    config.id = 200;
    add(1, config);
    add(2, config);
    Handle h;
    ASSERT_EQ(qmusb_open_id(7, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    EXPECT_EQ(qmusb_board_number(h), 0);
    Handle twice;
    // Two boards share ID 200, so none is opened and the message names both numbers.
    EXPECT_EQ(qmusb_open_id(200, QMUSB_OPEN_OBSERVE, twice.out()), QMUSB_ERR_AMBIGUOUS);
    EXPECT_TRUE(Contains(message(), "board ID 200: boards 1 and 2 in "));
    Handle none;
    EXPECT_EQ(qmusb_open_id(9, QMUSB_OPEN_OBSERVE, none.out()), QMUSB_ERR_NO_BOARD);
    EXPECT_TRUE(Contains(message(), "board ID 9: no board answers with it in "));
    // Looking for an ID may only read, on boards that match and on those that do not.
    for (int n = 0; n < 3; ++n) EXPECT_EQ(changingRequests(rig.server().board(n)), 0u);
}

TEST_F(Boards, ListsTheBoardsPresentAscending) {
    add(5);
    add(0);
    add(12);
    int numbers[2];
    // Returns the count of all boards present even when the array is shorter, and fills it with
    // the lowest numbers, whatever order they were added in.
    EXPECT_EQ(qmusb_list(numbers, 2), 3);
    EXPECT_EQ(numbers[0], 0);
    EXPECT_EQ(numbers[1], 5);
    rig.server().unplug(5);
    int all[4];
    // An unplugged board drops out of the list, so 12 moves up to the second place.
    EXPECT_EQ(qmusb_list(all, 4), 2);
    EXPECT_EQ(all[1], 12);
}

TEST(Version, IsTheProjectVersion) {
    EXPECT_STREQ(qmusb_version(), QM_PROJECT_VERSION);
}

}  // namespace
}  // namespace libqmusb_test
