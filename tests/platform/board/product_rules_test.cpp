// The product rules played on the firmware model, judged by the input word
// the board reports and the changes the player tells of.
#include "board/product_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "request_helpers.h"

using board::ProductPlayer;
using board::ProductRule;
using board::RuleChange;
using board::VirtualBoard;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Writes straight to the board's command pipe, with no request framing, and takes 0 as success. It
// returns void because ASSERT_EQ needs that; a failed assertion leaves this helper only, and the
// calling test goes on.
void command(VirtualBoard& board, uint16_t output, uint16_t enable) {
    uint32_t sent = 0;
    ASSERT_EQ(
        board.bulkWrite(qmwire::kCommandPipe, board_test::commandPacket(output, enable), &sent),
        0u);
}

// Line numbers are bit positions, so input 4 shows up as 0x0010 in the input word, and its name
// becomes "IN4", which the listener checks rely on. Numbers are not checked here: RefusesBadRules
// passes 16 and -1 through to the player on purpose.
ProductRule follows(int input, int output, milliseconds rise = milliseconds(0),
                    milliseconds fall = milliseconds(0)) {
    ProductRule rule;
    rule.input = input;
    rule.inputName = "IN" + std::to_string(input);
    rule.output = output;
    rule.outputName = "OUT" + std::to_string(output);
    rule.rise = rise;
    rule.fall = fall;
    return rule;
}

// The changes the player told of, for a test to wait on.
struct Changes {
    // Guards both vectors, since a delayed change is reported while the test thread is blocked in
    // waitFor(), so the listener runs on another thread.
    std::mutex mutex;
    std::condition_variable added;
    std::vector<std::pair<std::string, bool>> seen;
    // Runs parallel to `seen`: entry i of both belongs to the same change, so the two must be
    // appended together under one lock.
    std::vector<steady_clock::time_point> times;

    // The function holds a pointer to this object, so the object must outlive the player. The
    // tests declare it before the player, which is then destroyed first.
    std::function<void(const RuleChange&)> listener() {
        return [this](const RuleChange& change) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(change.rule->inputName, change.level);
            times.push_back(change.time);
            added.notify_all();
        };
    }
    // Counts from the start, not from the call: after waitFor(1), the second change is awaited
    // with waitFor(2). Changes that came earlier satisfy it at once, and false means the limit ran
    // out.
    bool waitFor(size_t count, milliseconds limit = milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(mutex);
        return added.wait_for(lock, limit, [&] { return seen.size() >= count; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

struct LevelCase {
    const char* name;
    ProductRule rule;
    uint16_t output, enable;
    uint16_t input;  // the word after the command
};

std::vector<LevelCase> levelCases() {
    // These helpers take the rule by value and return the altered copy, so they can be wrapped
    // around follows() inside the table.
    auto notOf = [](ProductRule r) {
        r.invert = true;
        return r;
    };
    auto lowIn = [](ProductRule r) {
        r.inputActiveLow = true;
        return r;
    };
    auto lowOut = [](ProductRule r) {
        r.outputActiveLow = true;
        return r;
    };
    // With `follows` false the input is held at `level` whatever the outputs do; a row with all
    // outputs driven high shows that.
    auto constant = [](int input, bool level, bool activeLow) {
        ProductRule r;
        r.input = input;
        r.inputName = "HELD";
        r.follows = false;
        r.level = level;
        r.inputActiveLow = activeLow;
        return r;
    };
    return {
        {"follows, driven 1", follows(4, 0), 0x0001, 0x0001, 0x0010},
        {"follows, driven 0", follows(4, 0), 0x0000, 0x0001, 0x0000},
        {"follows, output 1 but not enabled", follows(4, 0), 0x0001, 0x0000, 0x0000},
        {"follows another line", follows(4, 3), 0x0008, 0x0008, 0x0010},
        {"follows, other output lines do nothing", follows(4, 0), 0xFFFE, 0xFFFF, 0x0000},
        {"not output, driven 1", notOf(follows(4, 0)), 0x0001, 0x0001, 0x0000},
        {"not output, driven 0", notOf(follows(4, 0)), 0x0000, 0x0001, 0x0010},
        {"active-low input at logical 1 is low", lowIn(follows(4, 0)), 0x0001, 0x0001, 0x0000},
        {"active-low input at logical 0 is high", lowIn(follows(4, 0)), 0x0000, 0x0001, 0x0010},
        {"active-low output driven low is logical 1", lowOut(follows(4, 1)), 0x0000, 0x0002,
         0x0010},
        {"active-low output driven high is logical 0", lowOut(follows(4, 1)), 0x0002, 0x0002,
         0x0000},
        {"constant 1", constant(7, true, false), 0x0000, 0x0000, 0x0080},
        {"constant 1, active low", constant(7, true, true), 0xFFFF, 0xFFFF, 0x0000},
        {"constant 0, active low", constant(7, false, true), 0x0000, 0x0000, 0x0080},
    };
}

}  // namespace

TEST(ProductRulesTest, LogicalLevelsWithActiveLowApplied) {
    for (const LevelCase& c : levelCases()) {
        SCOPED_TRACE(c.name);
        VirtualBoard board;
        // Here the player is in place first and has to react to the write. The rules in the table
        // have no delay, so the word can be checked as soon as the command returns.
        ProductPlayer player(board, {c.rule});
        command(board, c.output, c.enable);
        EXPECT_EQ(board.input(), c.input);
        // A fresh player on the same state settles to the same word.
        VirtualBoard other;
        command(other, c.output, c.enable);
        ProductPlayer settled(other, {c.rule});
        EXPECT_EQ(other.input(), c.input);
    }
}

TEST(ProductRulesTest, DelayedChangeComesAfterItsDelayAndIsReported) {
    VirtualBoard board;
    Changes changes;
    ProductPlayer player(board, {follows(4, 0, milliseconds(100), milliseconds(100))},
                         changes.listener());
    // Taken before the write, so the time measured up to the report cannot come out shorter than
    // the delay merely because the write itself took a while.
    const auto written = steady_clock::now();
    command(board, 0x0001, 0x0001);
    // On a slow machine the 100 ms may be over already and the input rightly high, so the early
    // look is skipped then.
    if (steady_clock::now() - written < milliseconds(100)) {
        EXPECT_EQ(board.input() & 0x0010, 0);
    }
    ASSERT_TRUE(changes.waitFor(1));
    // Once the listener has been told of a change, the board must already show it.
    EXPECT_EQ(board.input() & 0x0010, 0x0010);
    EXPECT_GE(changes.times[0] - written, milliseconds(100));
    EXPECT_EQ(changes.seen[0], std::make_pair(std::string("IN4"), true));

    const auto dropped = steady_clock::now();
    command(board, 0x0000, 0x0001);
    ASSERT_TRUE(changes.waitFor(2));
    EXPECT_EQ(board.input() & 0x0010, 0);
    EXPECT_GE(changes.times[1] - dropped, milliseconds(100));
    EXPECT_EQ(changes.seen[1], std::make_pair(std::string("IN4"), false));
}

TEST(ProductRulesTest, RiseAndFallDelaysDiffer) {
    VirtualBoard board;
    Changes changes;
    ProductPlayer player(board, {follows(2, 0, milliseconds(0), milliseconds(150))},
                         changes.listener());
    command(board, 0x0001, 0x0001);
    EXPECT_EQ(board.input(), 0x0004) << "no rise delay: set before the write is answered";
    const auto dropped = steady_clock::now();
    command(board, 0x0000, 0x0001);
    if (steady_clock::now() - dropped < milliseconds(150)) {
        EXPECT_EQ(board.input(), 0x0004);
    }
    // The immediate rise was the first change, so the fall is the second and its time is at index
    // 1.
    ASSERT_TRUE(changes.waitFor(2));
    EXPECT_EQ(board.input(), 0x0000);
    EXPECT_GE(changes.times[1] - dropped, milliseconds(150));
}

TEST(ProductRulesTest, PulseShorterThanTheRiseDelayLeavesTheInput) {
    VirtualBoard board;
    Changes changes;
    ProductPlayer player(board, {follows(4, 0, milliseconds(200), milliseconds(0))},
                         changes.listener());
    command(board, 0x0001, 0x0001);
    command(board, 0x0000, 0x0001);
    // Twice the rise delay, so a rise that was wrongly left pending would have come by now and
    // been counted.
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(board.input(), 0x0000);
    EXPECT_EQ(changes.count(), 0u) << "an input that did not change is not reported";
}

TEST(ProductRulesTest, PulseShorterThanEqualDelaysDoesNotPassThrough) {
    VirtualBoard board;
    Changes changes;
    ProductPlayer player(board, {follows(4, 0, milliseconds(150), milliseconds(150))},
                         changes.listener());
    command(board, 0x0001, 0x0001);
    command(board, 0x0000, 0x0001);
    std::this_thread::sleep_for(milliseconds(400));
    // The count matters here, not the final word: had both edges been played 150 ms late, the
    // input would be back at 0 by now and the pulse would show only as two changes.
    EXPECT_EQ(changes.count(), 0u) << "no delayed pulse after the output went back";
}

TEST(ProductRulesTest, EveryRuleFollowingAnOutputPlaysItsLine) {
    VirtualBoard board;
    Changes changes;
    ProductRule inverse = follows(5, 0);
    inverse.invert = true;
    // Three rules share output 0: input 0 follows at once, input 4 after 50 ms, and input 5 is the
    // inverse. At the start the output is logical 0, so only bit 5 is set, 0x0020.
    ProductPlayer player(board, {follows(0, 0), follows(4, 0, milliseconds(50)), inverse},
                         changes.listener());
    EXPECT_EQ(board.input(), 0x0020) << "settled at start: not POWER is 1";
    EXPECT_EQ(changes.count(), 0u) << "settling reports nothing";
    command(board, 0x0001, 0x0001);
    // Driving the output high raises input 0, drops input 5 and later raises input 4. These three
    // changes end at 0x0001 + 0x0010 = 0x0011.
    ASSERT_TRUE(changes.waitFor(3));
    EXPECT_EQ(board.input(), 0x0011);
}

TEST(ProductRulesTest, ManualInputsKeepTheLinesNoRulePlays) {
    VirtualBoard board;
    ProductPlayer player(board, {follows(4, 0)});
    EXPECT_EQ(player.playedLines(), 0x0010);
    EXPECT_EQ(board.wiring(), board::Wiring::Manual);
    board.setInputLines(0x0100, 0x0100);
    command(board, 0x0001, 0x0001);
    EXPECT_EQ(board.input(), 0x0110);
    // A manual change of a played line stands until its output next moves.
    board.setInputLines(0x0010, 0x0000);
    command(board, 0x0001, 0x0001);
    EXPECT_EQ(board.input(), 0x0100);
    command(board, 0x0000, 0x0001);
    command(board, 0x0001, 0x0001);
    EXPECT_EQ(board.input(), 0x0110);
}

TEST(ProductRulesTest, PowerOnAndSettle) {
    VirtualBoard board;
    Changes changes;
    ProductPlayer player(board, {follows(4, 0, milliseconds(0), milliseconds(10000))},
                         changes.listener());
    command(board, 0x0001, 0x0001);
    EXPECT_EQ(board.input(), 0x0010);
    board.powerOn();  // a fall scheduled 10 s away
    player.settle();  // the product long after: already fallen, nothing pending
    EXPECT_EQ(board.input(), 0x0000);
    // The one change is the rise. The input also fell, but settle() brought that about, and
    // settling is not reported.
    EXPECT_EQ(changes.count(), 1u);
}

TEST(ProductRulesTest, RefusesBadRules) {
    VirtualBoard board;
    // Line numbers run from 0 to 15, so input 16 and output -1 are refused. So are two rules for
    // one input, as they could demand different levels of it.
    EXPECT_THROW(ProductPlayer(board, {follows(16, 0)}), std::invalid_argument);
    EXPECT_THROW(ProductPlayer(board, {follows(0, -1)}), std::invalid_argument);
    EXPECT_THROW(ProductPlayer(board, {follows(3, 0), follows(3, 1)}), std::invalid_argument);
}

TEST(ProductRulesTest, PlayerGoneLeavesTheBoardServing) {
    VirtualBoard board;
    {
        // The rise is due in 5 seconds, so the player is destroyed with work outstanding; the
        // board must still take the next write afterwards.
        ProductPlayer player(board, {follows(4, 0, milliseconds(5000))});
        command(board, 0x0001, 0x0001);  // pending when the player goes
    }
    command(board, 0x0000, 0x0001);
    EXPECT_EQ(board.input(), 0x0000);
}
