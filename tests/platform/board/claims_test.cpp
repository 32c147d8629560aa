// Claims on served boards, judged by what the board holds and what the
// server answers and logs: one driver at a time, and the safe word when a
// claim ends by close, keep time or lease.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board_server.h"
#include "board/test_rig.h"
#include "ezusb/client.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "packets/quillmar_packets.h"
#include "serving/log.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Follows a claim from its encoded request to the word the board is left with. A test fills a
// ClaimRecord, encode() lays it out as bytes, and a Client sends it on its own connection and
// decodes the reply into a ClaimAnswer. The Claims fixture runs the server in the same process, so
// the reply can be compared with the server's claim state, the board's outputs and the captured
// log. A claim may end after the client's call has returned, so tests wait with waitFor() and then
// check.
struct ClaimRecord {
    // Tests fill these fields by position, as in {0, 300, 0, 0, 0, 0}, so their order must not
    // change; fields left out take the defaults.
    uint32_t flags = 0;
    uint32_t leaseMs = 5000;
    // With 0 the safe word is written once the holder's connection closes; otherwise the holder's
    // last word stands for this long first.
    uint32_t keepMs = 0;
    // The word and enable mask the board gets when the claim ends by close, keep time or lease;
    // both 0 leave no line driven.
    uint16_t safeOutput = 0;
    uint16_t safeEnable = 0;
    // How long the server may hold the request while the board is taken, 1000 at most; 0 asks for
    // an answer at once.
    uint32_t waitMs = 0;
};

std::vector<uint8_t> encode(const ClaimRecord& c) {
    // Starts zeroed, so bytes that no field covers are sent as 0.
    std::vector<uint8_t> in(EZUSB_CLAIM_REQUEST_SIZE, 0);
    ezusb::putU32(&in[EZUSB_CLAIM_FLAGS], c.flags);
    ezusb::putU32(&in[EZUSB_CLAIM_LEASE_MS], c.leaseMs);
    ezusb::putU32(&in[EZUSB_CLAIM_KEEP_MS], c.keepMs);
    qmwire::putWord(&in[EZUSB_CLAIM_SAFE_OUTPUT], c.safeOutput);
    qmwire::putWord(&in[EZUSB_CLAIM_SAFE_ENABLE], c.safeEnable);
    ezusb::putU32(&in[EZUSB_CLAIM_WAIT_MS], c.waitMs);
    return in;
}

struct ClaimAnswer {
    bool ok = false;
    int error = 0;  // errno of a failed answer
    // Stays 99 unless a full answer is decoded, so a failed request shows up in the state checks.
    uint32_t state = 99;
    uint32_t pid = 0;
    uint32_t leftMs = 0;
    uint32_t waiting = 0;
    std::string holder;
};

// One client connection, as a driver (or QuillmarUsb) makes it.
class Client {
  public:
    // Connects to board 0, the one the fixture serves. ASSERT macros cannot be used in a
    // constructor, so a failure throws and gtest reports the exception.
    Client() {
        ezusb::Result result;
        connection_ = ezusb::Connection::open(0, &result);
        if (!connection_)
            throw std::runtime_error("no connection: " + std::to_string(result.error));
    }
    ClaimAnswer claim(const ClaimRecord& c, uint32_t outLen = EZUSB_CLAIM_ANSWER_SIZE) {
        return claimRaw(encode(c), outLen);
    }
    // Sends the bytes as given, which lets tests pass malformed records or too little answer room;
    // claim() comes through here after encoding.
    ClaimAnswer claimRaw(const std::vector<uint8_t>& in,
                         uint32_t outLen = EZUSB_CLAIM_ANSWER_SIZE) {
        std::vector<uint8_t> out(outLen, 0);
        uint32_t got = 0;
        ClaimAnswer a;
        const ezusb::Result result =
            connection_->transact(EZUSB_IOCTL_CLAIM, in.data(), static_cast<uint32_t>(in.size()),
                                  out.data(), outLen, &got);
        a.ok = result.ok();
        a.error = result.error;
        // Fields are decoded only from an answer of full size, so a smaller buffer is not read
        // past its end.
        if (a.ok && got == EZUSB_CLAIM_ANSWER_SIZE) {
            a.state = ezusb::getU32(&out[EZUSB_CLAIM_ANSWER_STATE]);
            a.pid = ezusb::getU32(&out[EZUSB_CLAIM_ANSWER_PID]);
            a.leftMs = ezusb::getU32(&out[EZUSB_CLAIM_ANSWER_LEFT_MS]);
            a.waiting = ezusb::getU32(&out[EZUSB_CLAIM_ANSWER_WAITING]);
            a.holder = reinterpret_cast<const char*>(&out[EZUSB_CLAIM_ANSWER_HOLDER]);
        }
        return a;
    }
    // 0 on success, else the errno of the answer.
    int write(uint16_t output, uint16_t enable) {
        uint8_t pipe[4];
        ezusb::putU32(pipe, qmwire::kCommandPipe);
        uint8_t packet[qmwire::kPacketSize] = {};
        qmwire::putWord(packet + qmwire::command::kOutput, output);
        qmwire::putWord(packet + qmwire::command::kOutputEnable, enable);
        uint32_t got = 0;
        return connection_->transact(EZUSB_IOCTL_BULK_WRITE, pipe, 4, packet, sizeof packet, &got)
            .error;
    }
    bool read() {
        uint8_t pipe[4];
        ezusb::putU32(pipe, qmwire::kStatusPipe);
        uint8_t packet[qmwire::kPacketSize];
        uint32_t got = 0;
        return connection_->transact(EZUSB_IOCTL_BULK_READ, pipe, 4, packet, sizeof packet, &got)
            .ok();
    }
    // Drops the connection, which the server sees as the client closing. No request may follow on
    // this Client, as its pointer is then null.
    void close() { connection_.reset(); }

  private:
    std::unique_ptr<ezusb::Connection> connection_;
};

// Serves board 0 afresh for each test and collects the server's log lines. The lines are shared
// between the log callback and the test, so both sides take mutex_.
class Claims : public ::testing::Test {
  protected:
    void SetUp() override {
        serving::ServeOptions options;
        log_ = std::make_unique<serving::Log>([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
        options.log = log_.get();
        auto started = board::BoardServer::start(options);
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(started.value());
        auto added = server_->add(0);
        ASSERT_TRUE(added) << added.error();
        board_ = added.value();
    }
    // Ends the server while the log, the mutex and the lines its callback uses still exist.
    void TearDown() override { server_.reset(); }

    bool logged(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // Until `done` or 2 s; the time it took.
    template <typename F>
    Clock::duration waitFor(F done) {
        // Running out of time is not reported as a failure, so callers check the condition again
        // or compare the time returned.
        const auto start = Clock::now();
        while (!done() && Clock::now() - start < 2s) std::this_thread::sleep_for(1ms);
        return Clock::now() - start;
    }

    // Declared first, so the directory is in place before the server starts and outlives
    // everything that uses it.
    board::RuntimeDir dir_;
    std::unique_ptr<serving::Log> log_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::unique_ptr<board::BoardServer> server_;
    // Obtained from the server's add(0); not to be used once TearDown has reset the server.
    board::VirtualBoard* board_ = nullptr;
};

TEST_F(Claims, ASecondClaimIsRefusedAtOnceNamingTheHolder) {
    Client holder;
    ASSERT_EQ(holder.claim({}).state, EZUSB_CLAIM_STATE_GRANTED);
    Client second;
    const auto start = Clock::now();
    const ClaimAnswer refused = second.claim({});
    EXPECT_LT(Clock::now() - start, 1s) << "refused without waiting";
    EXPECT_TRUE(refused.ok);
    EXPECT_EQ(refused.state, EZUSB_CLAIM_STATE_HELD);
    // Both clients live in this process, so the holder named in the refusal is the test itself.
    EXPECT_EQ(refused.pid, static_cast<uint32_t>(getpid()));
    EXPECT_NE(refused.holder.find("pid " + std::to_string(getpid()) + ", uid "), std::string::npos)
        << refused.holder;
    // Ties the test to the name of its executable, which the holder text must contain.
    EXPECT_NE(refused.holder.find("board_tests"), std::string::npos) << refused.holder;
    // The default lease is 5000 ms and was granted moments ago, so over 4000 must be left.
    EXPECT_GT(refused.leftMs, 4000u);
    EXPECT_TRUE(logged("EzUsb-0: claimed by pid ")) << "the grant is logged";

    // A connection that never claims (QuillmarUsb, an observer) is
    // served as before, writes too.
    EXPECT_EQ(second.write(0x0003, 0x000F), 0);
    EXPECT_EQ(board_->output(), 0x0003);
    const serving::ClaimState state = server_->claim(0);
    EXPECT_TRUE(state.held);
    EXPECT_EQ(state.pid, getpid());
}

TEST_F(Claims, TheHolderClosingWritesItsSafeWordAndLetsTheNextClaim) {
    Client holder;
    ASSERT_EQ(holder.claim({0, 5000, 0, 0x0001, 0x0003, 0}).state, EZUSB_CLAIM_STATE_GRANTED);
    // Differs from the safe word in both output and enable, so the values checked below can only
    // come from the end of the claim.
    ASSERT_EQ(holder.write(0x00F2, 0x00FF), 0);
    holder.close();
    // The server handles the close in its own time; its log line shows that the safe word has been
    // written.
    waitFor([&] { return logged("ended: closed"); });
    EXPECT_TRUE(logged("ended: closed; safe word 0x0001/0x0003 written"));
    EXPECT_EQ(board_->output(), 0x0001);
    EXPECT_EQ(board_->outputEnable(), 0x0003)
        << "the fail-safe leaves a safe word that drives lines";
    EXPECT_FALSE(server_->claim(0).held);
    Client next;
    EXPECT_EQ(next.claim({}).state, EZUSB_CLAIM_STATE_GRANTED);
}

TEST_F(Claims, ASilentHolderLetsGoAfterItsLeaseAndNotBefore) {
    Client holder;
    ASSERT_EQ(holder.claim({0, 300, 0, 0, 0, 0}).state, EZUSB_CLAIM_STATE_GRANTED);
    // Taken before the request: the server's lease runs from its arrival.
    const auto sent = Clock::now();
    ASSERT_EQ(holder.write(0x00A5, 0x00FF), 0);
    const auto took = waitFor([&] { return board_->outputEnable() == 0; });
    EXPECT_GE(Clock::now() - sent, 300ms) << "the lease ran from the holder's last request";
    EXPECT_LT(took, 2s);
    waitFor([&] { return logged("lease ran out after 300 ms"); });
    EXPECT_TRUE(logged("ended: lease ran out after 300 ms"));
    // Its driver woke up too late: it holds nothing, and may not drive.
    EXPECT_EQ(holder.write(0x00FF, 0x00FF), EBUSY) << "error 170, busy";
    EXPECT_EQ(board_->outputEnable(), 0);
    const ClaimAnswer again = holder.claim({});
    // The board is free by now, yet this claim is answered with LAPSED and the reason instead of a
    // grant, so the driver learns that it lost the board.
    EXPECT_EQ(again.state, EZUSB_CLAIM_STATE_LAPSED);
    EXPECT_NE(again.holder.find("lease ran out"), std::string::npos) << again.holder;
    EXPECT_FALSE(holder.read()) << "nor take a reading for a sign that it holds the board";
    Client observer;
    EXPECT_TRUE(observer.read());
}

TEST_F(Claims, RequestsOfTheHolderRenewItsLease) {
    Client holder;
    ASSERT_EQ(holder.claim({0, 300, 0, 0, 0, 0}).state, EZUSB_CLAIM_STATE_GRANTED);
    ASSERT_EQ(holder.write(0x0001, 0x0001), 0);
    const auto start = Clock::now();
    // 900 ms spans three leases of 300 ms, and no write is sent meanwhile, so the reads alone must
    // have renewed the claim.
    while (Clock::now() - start < 900ms) {
        ASSERT_TRUE(holder.read());
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(board_->outputEnable(), 0x0001);
    EXPECT_TRUE(server_->claim(0).held);
}

TEST_F(Claims, AKeepTimeHoldsTheWordAfterCloseThenTheSafeWord) {
    Client holder;
    ASSERT_EQ(holder.claim({0, 5000, 400, 0, 0, 0}).state, EZUSB_CLAIM_STATE_GRANTED);
    ASSERT_EQ(holder.write(0x0081, 0x00FF), 0);
    holder.close();
    const auto closed = Clock::now();
    // The close reaches the server a little later, so the test waits for the kept state before it
    // asks about it.
    waitFor([&] { return server_->claim(0).kept; });
    EXPECT_TRUE(server_->claim(0).kept);
    Client observer;
    // Asking claims nothing, so the kept word is not taken over. A kept board counts as held, and
    // the holder text gives the reason.
    const ClaimAnswer asked = observer.claim({EZUSB_CLAIM_ASK});
    EXPECT_EQ(asked.state, EZUSB_CLAIM_STATE_HELD);
    EXPECT_NE(asked.holder.find("kept for 400 ms"), std::string::npos) << asked.holder;
    EXPECT_EQ(board_->outputEnable(), 0x00FF);
    // When the keep time is over, the safe word 0/0 replaces 0x0081/0x00FF.
    waitFor([&] { return board_->outputEnable() == 0; });
    EXPECT_GE(Clock::now() - closed, 400ms);
    EXPECT_EQ(board_->output(), 0);
    waitFor([&] { return logged("ended: kept for 400 ms"); });
    EXPECT_TRUE(logged("ended: kept for 400 ms"));
}

TEST_F(Claims, TheNextDriverTakesAKeptWordOverAsItIs) {
    Client holder;
    // A keep time of 60 s outlasts the test, so a change of the outputs must come from the next
    // claim.
    ASSERT_EQ(holder.claim({0, 5000, 60000, 0, 0, 0}).state, EZUSB_CLAIM_STATE_GRANTED);
    ASSERT_EQ(holder.write(0x0081, 0x00FF), 0);
    holder.close();
    waitFor([&] { return server_->claim(0).kept; });
    Client next;
    ASSERT_EQ(next.claim({0, 5000, 0, 0x0001, 0x0001, 0}).state, EZUSB_CLAIM_STATE_GRANTED);
    // The grant itself writes nothing: the old enable mask 0x00FF stands although the new safe
    // word enables 0x0001 alone.
    EXPECT_EQ(board_->outputEnable(), 0x00FF) << "taken as it is";
    EXPECT_TRUE(logged("is taken over"));
    // The new claim's safe word, not the old keep time, ends it.
    next.close();
    waitFor([&] { return board_->outputEnable() == 0x0001; });
    EXPECT_EQ(board_->output(), 0x0001);
    EXPECT_FALSE(server_->claim(0).held);
}

TEST_F(Claims, AReleaseAtTheSafeWordLeavesItToTheNextClose) {
    Client holder;
    ASSERT_EQ(holder.claim({0, 5000, 0, 0x0002, 0x0003, 0}).state, EZUSB_CLAIM_STATE_GRANTED);
    // Writes exactly the claim's safe word, the state in which the release and the close are to
    // leave the board.
    ASSERT_EQ(holder.write(0x0002, 0x0003), 0);
    EXPECT_EQ(holder.claim({EZUSB_CLAIM_RELEASE}).state, EZUSB_CLAIM_STATE_FREE);
    holder.close();
    // The fail-safe of the last connection leaves a safe word standing.
    waitFor([&] { return server_->connectionCount(0) == 0; });
    // Leaves time for a late write by the server to show before the outputs are checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(board_->output(), 0x0002);
    EXPECT_EQ(board_->outputEnable(), 0x0003);
}

TEST_F(Claims, WaitingClaimersAreServedInTheOrderTheyCame) {
    Client holder;
    ASSERT_EQ(holder.claim({}).state, EZUSB_CLAIM_STATE_GRANTED);
    std::mutex mutex;
    std::vector<int> order;
    // Each asks again while the board stays held, as libqmusb does.
    auto waiter = [&](int who, Client* client) {
        // Twenty tries of up to 200 ms give a waiter about 4 s; one that is never granted adds
        // nothing to order, and the last check fails.
        for (int i = 0; i < 20; ++i) {
            if (client->claim({0, 5000, 0, 0, 0, 200}).state == EZUSB_CLAIM_STATE_GRANTED) {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(who);
                return;
            }
        }
    };
    Client first, second;
    std::thread a(waiter, 1, &first);
    // The second waiter starts only once the server counts the first, which fixes who came first.
    waitFor([&] { return server_->claim(0).waiting == 1; });
    std::thread b(waiter, 2, &second);
    waitFor([&] { return server_->claim(0).waiting == 2; });
    ASSERT_EQ(server_->claim(0).waiting, 2u);
    // A newcomer that does not wait is refused, though the board is free
    // for a moment: the waiters come first.
    holder.close();
    // The first waiter now has the grant and keeps it, as its Client is still open; the second
    // goes on asking until first.close().
    a.join();
    Client late;
    EXPECT_EQ(late.claim({}).state, EZUSB_CLAIM_STATE_HELD);
    first.close();
    b.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(Claims, AMalformedOrOutOfRangeClaimFailsAndTheConnectionIsServedOn) {
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        uint32_t outLen;
    };
    std::vector<uint8_t> shortRecord = encode({});
    // One byte short of the record size, with all fields before it valid.
    shortRecord.pop_back();
    // Each case breaks one rule and keeps the rest valid, so a wrong result points to that rule. A
    // day is 24 * 60 * 60 * 1000 = 86400000 ms, so 86400001 is one over. Flag 3 joins the ask and
    // release bits.
    const std::vector<Case> cases = {
        {"record too short", shortRecord, EZUSB_CLAIM_ANSWER_SIZE},
        {"answer room too small", encode({}), EZUSB_CLAIM_ANSWER_SIZE - 1},
        {"unknown flag", encode({4, 5000, 0, 0, 0, 0}), EZUSB_CLAIM_ANSWER_SIZE},
        {"ask and release", encode({3, 5000, 0, 0, 0, 0}), EZUSB_CLAIM_ANSWER_SIZE},
        {"lease 1 ms", encode({0, 1, 0, 0, 0, 0}), EZUSB_CLAIM_ANSWER_SIZE},
        {"lease over a day", encode({0, 86400001, 0, 0, 0, 0}), EZUSB_CLAIM_ANSWER_SIZE},
        {"keep over a day", encode({0, 5000, 86400001, 0, 0, 0}), EZUSB_CLAIM_ANSWER_SIZE},
        {"wait over 1 s", encode({0, 5000, 0, 0, 0, 1001}), EZUSB_CLAIM_ANSWER_SIZE},
    };
    Client client;
    // Set before the cases, so the checks after the loop show that refused claims left the outputs
    // as they were.
    ASSERT_EQ(client.write(0x0042, 0x00FF), 0);
    for (const Case& c : cases) {
        const ClaimAnswer a = client.claimRaw(c.input, c.outLen);
        EXPECT_FALSE(a.ok) << c.what;
        EXPECT_EQ(a.error, EINVAL) << c.what << ": error 87";
        EXPECT_TRUE(client.read()) << c.what << ": the connection is served on";
    }
    EXPECT_EQ(board_->output(), 0x0042);
    EXPECT_EQ(board_->outputEnable(), 0x00FF);
    EXPECT_FALSE(server_->claim(0).held);
    // The edges of the ranges are taken.
    EXPECT_EQ(client.claim({0, 86400000, 86400000, 0, 0, 1000}).state, EZUSB_CLAIM_STATE_GRANTED);
    // Without this release the day-long lease would still stand, and the claim of 2 ms below would
    // find the board held.
    EXPECT_EQ(client.claim({EZUSB_CLAIM_RELEASE}).state, EZUSB_CLAIM_STATE_FREE);
    // A lease of 2 ms may well run out before the next request: asked once.
    Client shortLease;
    // The lower edge of the range: 2 ms is granted where 1 ms was refused above.
    EXPECT_EQ(shortLease.claim({0, 2, 0, 0, 0, 0}).state, EZUSB_CLAIM_STATE_GRANTED);
}

TEST_F(Claims, AskingAndReleasingClaimNothing) {
    Client observer;
    EXPECT_EQ(observer.claim({EZUSB_CLAIM_ASK}).state, EZUSB_CLAIM_STATE_FREE);
    Client holder;
    ASSERT_EQ(holder.claim({}).state, EZUSB_CLAIM_STATE_GRANTED);
    // The answer depends on who asks: the holder is told GRANTED, and another connection HELD with
    // the holder's pid.
    EXPECT_EQ(holder.claim({EZUSB_CLAIM_ASK}).state, EZUSB_CLAIM_STATE_GRANTED);
    const ClaimAnswer asked = observer.claim({EZUSB_CLAIM_ASK});
    EXPECT_EQ(asked.state, EZUSB_CLAIM_STATE_HELD);
    EXPECT_EQ(asked.pid, static_cast<uint32_t>(getpid()));
    ASSERT_EQ(holder.write(0x0005, 0x000F), 0);
    // Gives up the claim with the connection still open. Unlike a close it writes no safe word, so
    // the mask 0x000F stays for the next claimer.
    EXPECT_EQ(holder.claim({EZUSB_CLAIM_RELEASE}).state, EZUSB_CLAIM_STATE_FREE);
    EXPECT_EQ(board_->outputEnable(), 0x000F) << "a release writes nothing";
    EXPECT_EQ(observer.claim({}).state, EZUSB_CLAIM_STATE_GRANTED);
}

}  // namespace
