// The emulated input interrupt: a poll thread per wait.
#include <atomic>
#include <future>
#include <ostream>
#include <set>
#include <thread>

#include "board/testing.h"
#include "library_fixture.h"

namespace {

using namespace std::chrono_literals;

// These tests run the library's interrupt wait against board 0, whose manual wiring lets each test
// choose the input words. The usual order is mask, then enable flag, then wait. A wait returns the
// input bits that lie under the mask, or 0xFFFF when its time runs out, and clearing the flag ends
// the polling. A poll thread can outlast the wait that started it, so the tests watch these
// threads through the bulk reads in the board's log and let them end before relying on counts or
// freeing what they use.
class Interrupt : public LibraryTest {
  protected:
    // Set from the reference that rig.add returns and not owned here; the rig is a base-class
    // member, so it is still there for the whole test body.
    board::VirtualBoard* b = nullptr;

    void SetUp() override {
        b = &rig.add(0, manual(1));
        ASSERT_EQ(lib.Open(0), 1);
        // Open sends two commands of its own. Dropping them lets later counts start from zero,
        // such as the exact 180 packets of the two-writers test.
        b->clearLog();
    }

    // Counts since the last clearLog, so a test that clears the log must not compare against an
    // older count.
    size_t reads() const { return countCode(*b, kBulkRead); }

    // Starts a wait on another thread.
    std::future<unsigned short> waitAsync(unsigned int timeoutMs) {
        // The async policy is required: a deferred task would not start until get or wait, and
        // wait_for would never report it ready. The lambda keeps `this`, so the future must finish
        // before the fixture goes.
        return std::async(std::launch::async,
                          [this, timeoutMs] { return lib.WaitForIntr(0, timeoutMs); });
    }

    // Whether a wait of waitAsync returned within `limit`. When it did not,
    // disarms the slot so that its poll thread, and the wait, end: a future
    // left running would block the test in its destructor.
    bool endsWithin(std::future<unsigned short>& wait, std::chrono::milliseconds limit) {
        if (wait.wait_for(limit) == std::future_status::ready) return true;
        lib.WriteIntrEnable(0, 0);
        // Waiting does not consume the result, but the value now comes from the forced stop, so
        // callers use get only after a true return.
        wait.wait();
        return false;
    }

    // Whether the board has seen more than `count` reads within `limit`.
    bool readsPass(size_t count, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The comparison is strict, so a count of 0 is passed by the first read. The count is
        // checked before the deadline, so reads already logged succeed even when the limit has run
        // out.
        while (reads() <= count) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Waits until the board has seen no read for a while: every poll thread ended.
    void expectPollingStops() {
        size_t before = reads();
        // Each round lasts 30 ms, several times the 5 ms pause between passes, so a live poll
        // thread should show up as a changed count. The 200 rounds give up after about 6 seconds,
        // and the failure is non-fatal so that the caller's remaining steps still run.
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(30ms);
            size_t now = reads();
            if (now == before) return;
            before = now;
        }
        ADD_FAILURE() << "poll thread still reading";
    }
};

TEST_F(Interrupt, FlagClearAtTheWaitSendsNothingAndKeepsTheStatus) {
    b->setInputs(0x0004);
    lib.WriteIntrMask(0, 0x0004);
    lib.WriteIntrEnable(0, 1);
    ASSERT_EQ(lib.WaitForIntr(0, 1000), 0x0004);
    lib.WriteIntrEnable(0, 0);
    b->clearLog();
    EXPECT_EQ(lib.WaitForIntr(0, 1000), 0x0004) << "the status an earlier thread left";
    lib.ClearIntrStatus(0);
    // A time-out of 0 means waiting without limit, so a prompt return with no pause shows that the
    // cleared flag is looked at before any waiting starts.
    EXPECT_EQ(pausesOf([&] { EXPECT_EQ(lib.WaitForIntr(0, 0), 0x0000); }), Pauses{});
    EXPECT_EQ(reads(), 0u);
}

TEST_F(Interrupt, AMaskedLineAlreadyOneEndsAfterOneRequest) {
    b->setInputs(0x8001);
    lib.WriteIntrMask(0, 0x0001);
    lib.WriteIntrEnable(0, 1);
    EXPECT_EQ(pausesOf([&] { EXPECT_EQ(lib.WaitForIntr(0, 3000), 0x0001); }), Pauses{})
        << "a pass that finds a line ends without a pause";
    // Leaves room for several 5 ms passes, so a thread that kept polling would raise the count
    // above one.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(reads(), 1u);
}

TEST_F(Interrupt, MaskZeroTimesOutAndLeavesThePollThreadRunning) {
    b->setInputs(0xFFFF);
    lib.WriteIntrMask(0, 0);
    lib.WriteIntrEnable(0, 1);
    unsigned short result = 0;
    EXPECT_GE(millisecondsOf([&] { result = lib.WaitForIntr(0, 100); }), 100.0);
    // This is the time-out value, not the input word, although both are 0xFFFF here; with mask 0
    // no input can end the wait.
    EXPECT_EQ(result, 0xFFFF);
    EXPECT_TRUE(readsPass(reads(), 5s)) << "a time-out does not stop the thread";
    lib.WriteIntrEnable(0, 0);
    expectPollingStops();
}

TEST_F(Interrupt, MaskZeroWithoutTimeOutReturnsOnlyWhenDisarmed) {
    b->setInputs(0xFFFF);
    // The mask is never written, so it is still the 0 of a freshly loaded library.
    lib.WriteIntrEnable(0, 1);
    // Taken before the wait starts, so the elapsed time covers the whole 150 ms during which the
    // wait must stay blocked.
    auto start = std::chrono::steady_clock::now();
    auto wait = waitAsync(0);
    EXPECT_EQ(wait.wait_for(150ms), std::future_status::timeout);
    lib.WriteIntrEnable(0, 0);
    ASSERT_TRUE(endsWithin(wait, 5s));
    EXPECT_EQ(wait.get(), 0x0000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(Interrupt, OnlyLinesUnderTheMaskCount) {
    lib.WriteIntrMask(0, 0x0004);
    lib.WriteIntrEnable(0, 1);
    b->setInputs(0x00FF);
    EXPECT_EQ(lib.WaitForIntr(0, 1000), 0x0004);
    b->setInputs(0x00FB);
    EXPECT_EQ(lib.WaitForIntr(0, 60), 0xFFFF);
    EXPECT_GT(reads(), 2u) << "kept polling";
    // Raising the masked line ends the thread left by the timed-out wait, so that it is gone
    // before the last wait starts its own.
    b->setInputs(0x0004);
    expectPollingStops();
    EXPECT_EQ(lib.WaitForIntr(0, 1000), 0x0004);
}

TEST_F(Interrupt, TheLeftoverThreadOfATimedOutWaitLeavesTheStatus) {
    lib.WriteIntrMask(0, 0x0010);
    lib.WriteIntrEnable(0, 1);
    b->setInputs(0x0000);
    ASSERT_EQ(lib.WaitForIntr(0, 50), 0xFFFF);
    // Of 0x0030 only 0x0010 is under the mask, which is the value the next wait has to return.
    b->setInputs(0x0030);
    expectPollingStops();  // the leftover thread saw the line and ended
    b->clearLog();
    EXPECT_EQ(lib.WaitForIntr(0, 1000), 0x0010);
    EXPECT_EQ(reads(), 1u) << "the new thread's first pass stores the status anew";
}

// Threads of earlier, timed-out waits go on polling and storing 0; a line
// that is 1 for a single read and found by the wait's own thread is still
// what that wait returns.
TEST_F(Interrupt, AWaitReturnsTheLineItsOwnThreadFound) {
    using Clock = std::chrono::steady_clock;
    // The exchange in the input source turns the pulse off as it is taken, so exactly one read
    // sees the line at 1, whichever thread sent it.
    std::atomic<bool> pulse{false};
    // Kept as a raw tick count so that the input source can store it atomically while the test
    // thread reads it.
    std::atomic<Clock::rep> lastRead{0};
    board::testing::setInputSource(*b, [&] {
        lastRead = Clock::now().time_since_epoch().count();
        if (!pulse.exchange(false)) return uint16_t{0};
        // A slow answer: the other threads wake meanwhile and queue for the
        // board, so one of them reads and stores 0 right after this pass.
        std::this_thread::sleep_for(10ms);
        return uint16_t{0x0001};
    });
    lib.WriteIntrMask(0, 0x0001);
    lib.WriteIntrEnable(0, 1);
    // Leaves two threads polling, since each wait times out with the flag still set. They are the
    // competitors for the pulse.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(lib.WaitForIntr(0, 20), 0xFFFF);
    int found = 0;
    for (int trial = 0; trial < 60; ++trial) {
        // Between the other threads' passes, so that the pulse most likely
        // goes to the new wait's first pass.
        while (Clock::now() - Clock::time_point(Clock::duration(lastRead.load())) < 1ms) {
            std::this_thread::sleep_for(100us);
        }
        pulse = true;
        const unsigned short status = lib.WaitForIntr(0, 100);
        // When an earlier thread takes the pulse, this wait times out and its
        // own thread is left polling in turn.
        if (status == 0x0001) {
            ++found;
        } else {
            EXPECT_EQ(status, 0xFFFF) << "trial " << trial;
        }
    }
    // One success in 60 trials is enough, because an earlier thread may take the pulse in any
    // single trial.
    EXPECT_GT(found, 0) << "no wait's own thread saw the pulse";
    lib.WriteIntrEnable(0, 0);
    expectPollingStops();
    // The source refers to local variables of this test, so it is removed before they go out of
    // scope, and only once polling has stopped.
    board::testing::setInputSource(*b, nullptr);
}

TEST_F(Interrupt, AMaskChangeTakesEffectAtTheNextPass) {
    b->setInputs(0x0100);
    lib.WriteIntrMask(0, 0x0001);
    lib.WriteIntrEnable(0, 1);
    auto wait = waitAsync(0);
    EXPECT_EQ(wait.wait_for(60ms), std::future_status::timeout);
    // The line has been 1 all along; only the mask changes, so the running thread must read the
    // mask again on each pass to notice.
    lib.WriteIntrMask(0, 0x0100);
    ASSERT_TRUE(endsWithin(wait, 5s));
    EXPECT_EQ(wait.get(), 0x0100);
}

TEST_F(Interrupt, AnyNonZeroFlagArms) {
    b->setInputs(0x0002);
    lib.WriteIntrMask(0, 0x0002);
    // The values cover an even number, a negative one and one whose low 16 bits are 0, so testing
    // only bit 0, the sign or a 16-bit cut of the flag would fail.
    for (int flag : {2, -1, 0x10000}) {
        // Without this, the 0x0002 stored in the previous round could pass for a new result.
        lib.ClearIntrStatus(0);
        lib.WriteIntrEnable(0, flag);
        EXPECT_EQ(lib.WaitForIntr(0, 1000), 0x0002) << flag;
    }
}

TEST_F(Interrupt, TheMaskKeepsOnlyTheLowSixteenBitsOfTheArgumentWord) {
    auto writeMask = lib.symbolAs<void (*)(int, unsigned int)>("QuillmarUsb_WriteIntrMask");
    writeMask(0, 0x00020001u);
    lib.WriteIntrEnable(0, 1);
    b->setInputs(0x0003);
    EXPECT_EQ(lib.WaitForIntr(0, 1000), 0x0001);
}

TEST_F(Interrupt, PollPassesAreAtLeastFiveMillisecondsApart) {
    lib.WriteIntrEnable(0, 1);
    // Drops the 5, 5 and 1 ms pauses of Open in SetUp, so that the record matches the log cleared
    // there.
    lib.clearPauses();
    EXPECT_EQ(lib.WaitForIntr(0, 100), 0xFFFF);
    lib.WriteIntrEnable(0, 0);
    // Log and pauses can be compared one to one only after the last pass has finished, pause
    // included.
    expectPollingStops();
    auto log = b->log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(lib.pauses(), Pauses(log.size(), 5)) << "a pause after every pass that found nothing";
    for (size_t i = 1; i < log.size(); ++i) EXPECT_GE(log[i].time - log[i - 1].time, 5ms);
}

struct StopCase {
    const char* name;
    // Takes the library as an argument because the cases are built before any fixture, and so any
    // loaded library, exists.
    std::function<void(LoadedLibrary&)> stop;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name instead of the raw
// bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class InterruptStop : public Interrupt, public ::testing::WithParamInterface<StopCase> {};

TEST_P(InterruptStop, EndsARunningPollThreadWithinOnePass) {
    b->setInputs(0xFFFF);
    lib.WriteIntrMask(0, 0);
    lib.WriteIntrEnable(0, 1);
    auto wait = waitAsync(0);
    // Kept in a variable and checked only after the stop: this wait has neither mask nor time-out,
    // so nothing but the stop would end it.
    const bool polling = readsPass(0, 5s);
    GetParam().stop(lib);
    EXPECT_TRUE(polling) << "no poll thread ran before the stop";
    ASSERT_TRUE(endsWithin(wait, 5s));
    EXPECT_EQ(wait.get(), 0x0000);
    expectPollingStops();
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Disarming, InterruptStop,
    ::testing::Values(StopCase{"Open", [](LoadedLibrary& l) { l.Open(0); }},
                      StopCase{"Close", [](LoadedLibrary& l) { l.Close(0); }},
                      StopCase{"CloseAll", [](LoadedLibrary& l) { l.CloseAll(); }},
                      StopCase{"WriteIntrEnable0",
                               [](LoadedLibrary& l) { l.WriteIntrEnable(0, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interrupt, UnloadingWhilePollThreadsRunDoesNotCrash) {
    lib.WriteIntrEnable(0, 1);
    // Mask 0 makes each wait time out and leave its thread behind, so up to three are polling when
    // the library is unloaded.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lib.WaitForIntr(0, 20), 0xFFFF);
    lib.unload();
    EXPECT_FALSE(LoadedLibrary::mapped());
    size_t after = reads();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reads(), after) << "no poll thread outlived the library";
    auto packets = b->commandPackets();
    ASSERT_GE(packets.size(), 2u);
    // The last packet is the all-zero command that closing a board ends with, so unloading closed
    // the board even with threads running.
    EXPECT_TRUE(IsCommand(packets.back(), 0, 0));
}

// Each request's word goes to exactly one taker: the caller's reads and the
// poll passes never share a packet.
TEST_F(Interrupt, ReadsAndPollPassesEachTakeTheirOwnPacket) {
    // Numbering the words makes every read distinct, and with mask 0xFFFF any non-zero number ends
    // a wait at once.
    std::atomic<uint16_t> sequence{0};
    board::testing::setInputSource(*b, [&] { return static_cast<uint16_t>(++sequence); });
    lib.WriteIntrMask(0, 0xFFFF);
    lib.WriteIntrEnable(0, 1);
    std::atomic<bool> done{false};
    std::vector<unsigned short> polled;
    std::thread waiter([&] {
        while (!done) polled.push_back(lib.WaitForIntr(0, 2000));
    });
    std::vector<unsigned short> read;
    for (int i = 0; i < 150; ++i) read.push_back(lib.ReadInput(0));
    // The waiter looks at this only between waits; its current wait ends with the next number. The
    // join must come before `polled` is read here.
    done = true;
    waiter.join();

    std::set<unsigned short> readSet(read.begin(), read.end());
    EXPECT_EQ(readSet.size(), read.size()) << "a read returned another read's word";
    ASSERT_FALSE(polled.empty());
    for (unsigned short v : polled) {
        EXPECT_NE(v, 0xFFFF);
        EXPECT_EQ(readSet.count(v), 0u) << "word " << v << " taken by a read and a poll pass";
    }
    // One thread makes these reads in turn, so the numbers must rise, with gaps where poll passes
    // took a word.
    for (size_t i = 1; i < read.size(); ++i) EXPECT_LT(read[i - 1], read[i]);
}

TEST_F(Interrupt, TwoWritersNeverMixTheirWords) {
    // The bytes of these values give mixtures outside the set: half of 0x0F0F with half of 0xF0F0
    // would be 0x0FF0. An output of 0 is also accepted below, for enable writes sent before the
    // first output write.
    const std::set<uint16_t> outputs = {0x00FF, 0xFF00, 0x0F0F, 0xF0F0};
    // 0xFFFF is what Open leaves, so it can appear until the third thread's first write.
    const std::set<uint16_t> enables = {0xFFFF, 0xAAAA, 0x5555};
    std::thread other([&] {
        for (int i = 0; i < 60; ++i) lib.WriteOutput(0, i % 2 ? 0x0F0F : 0xF0F0);
    });
    std::thread third([&] {
        for (int i = 0; i < 60; ++i) lib.WriteOutputEnable(0, i % 2 ? 0xAAAA : 0x5555);
    });
    for (int i = 0; i < 60; ++i) lib.WriteOutput(0, i % 2 ? 0x00FF : 0xFF00);
    other.join();
    third.join();
    auto packets = b->commandPackets();
    // Three threads with 60 writes each, and one packet for each write.
    ASSERT_EQ(packets.size(), 180u);
    for (const auto& p : packets) {
        uint16_t out = qmwire::getWord(&p[qmwire::command::kOutput]);
        uint16_t en = qmwire::getWord(&p[qmwire::command::kOutputEnable]);
        EXPECT_TRUE(outputs.count(out) || out == 0) << std::hex << out;
        EXPECT_TRUE(enables.count(en)) << std::hex << en;
        EXPECT_TRUE(IsCommand(p, out, en));
    }
}

}  // namespace
