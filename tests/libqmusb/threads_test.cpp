// Several threads on one handle: requests serialised, each answer its own,
// output changes of different lines never undoing each other. Run under
// ThreadSanitizer too.
#include <atomic>
#include <thread>
#include <vector>

#include "fixture.h"

namespace libqmusb_test {
namespace {

// Shares one driving handle among six worker threads and an event reader: four workers toggle a
// line each, one reads the state and one fetches a string. Failures are counted in an atomic and
// checked once all threads have joined. The reader is stopped last, after a short pause for events
// still on their way.
TEST_F(Boards, ThreadsShareAHandle) {
    board::VirtualBoard& b = add(0);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, h.out()), 0) << message();
    ASSERT_EQ(qmusb_set_pace_us(h, 1000), 0);
    ASSERT_EQ(qmusb_watch(h, 0xFFFF, QMUSB_EDGE_BOTH, 0), 0) << message();

    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // Four writers, each toggling its own line: loopback wiring reads it back.
    for (int line = 0; line < 4; ++line) {
        threads.emplace_back([&, line] {
            const uint16_t bit = static_cast<uint16_t>(1u << line);
            for (int i = 0; i < 10; ++i) {
                // Even passes raise the line and odd ones lower it, so the tenth (i = 9) leaves it
                // low; the update after the loop raises it for the final 0x000F.
                if (qmusb_update_outputs(h, bit, i % 2 == 0 ? bit : 0) != 0) ++failures;
            }
            if (qmusb_update_outputs(h, bit, bit) != 0) ++failures;
        });
    }
    threads.emplace_back([&] {
        qmusb_state state;
        for (int i = 0; i < 20; ++i) {
            if (qmusb_read(h, &state) != 0 || state.enable != 0xFFFF) ++failures;
        }
    });
    threads.emplace_back([&] {
        char text[64];
        for (int i = 0; i < 5; ++i) {
            if (qmusb_get_string(h, 2, 0, text, sizeof text) != 12) ++failures;
        }
    });
    // Written by the reader alone and read after its join, so it needs no atomic.
    uint64_t events = 0;
    std::thread reader([&] {
        qmusb_event e[16];
        uint64_t last = 0;
        while (!done.load()) {
            const int n = qmusb_read_events(h, e, 16, 20);
            if (n < 0) ++failures;
            for (int i = 0; i < n; ++i) {
                // Numbers start at 1 and jump by the lost count: after 5, an event with 2 lost
                // must be number 8.
                if (e[i].seqno != last + 1 + e[i].lost) ++failures;
                last = e[i].seqno;
            }
            events += n > 0 ? static_cast<uint64_t>(n) : 0;
        }
    });
    for (auto& t : threads) t.join();
    std::this_thread::sleep_for(20ms);
    done = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(b.output(), 0x000F) << "no writer undid another's line";
    EXPECT_GT(events, 0u);
}

}  // namespace
}  // namespace libqmusb_test
