// Boards arriving and leaving, from the device directory.
#include <poll.h>
#include <sys/stat.h>

#include <optional>

#include "board/board_server.h"
#include "fixture.h"

namespace libqmusb_test {
namespace {

struct Monitor {
    qmusb_monitor* m = nullptr;
    ~Monitor() { qmusb_monitor_close(m); }

    // Events until `n` have come or 3 s have passed, as (kind, number).
    std::vector<std::pair<uint32_t, int>> take(size_t n) {
        std::vector<std::pair<uint32_t, int>> got;
        const uint64_t end = nowNs() + 3000000000u;
        while (got.size() < n && nowNs() < end) {
            qmusb_hotplug_event e[8];
            const int rc = qmusb_monitor_read(m, e, 8, 100);
            if (rc < 0) {
                ADD_FAILURE() << message();
                break;
            }
            for (int i = 0; i < rc; ++i) got.emplace_back(e[i].kind, e[i].number);
        }
        return got;
    }
};

using Events = std::vector<std::pair<uint32_t, int>>;
constexpr uint32_t kArrived = QMUSB_BOARD_ARRIVED;
constexpr uint32_t kLeft = QMUSB_BOARD_LEFT;

TEST_F(Boards, MonitorReplaysThePresentBoardsThenTellsUnplugAndPlug) {
    add(4);
    add(1);
    Monitor mon;
    ASSERT_EQ(qmusb_monitor_open(&mon.m), 0) << message();
    pollfd ready{qmusb_monitor_fd(mon.m), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 1000), 1) << "the replayed boards wait";
    EXPECT_EQ(mon.take(2), (Events{{kArrived, 1}, {kArrived, 4}}));
    EXPECT_EQ(poll(&ready, 1, 0), 0);

    rig.server().unplug(4);
    EXPECT_EQ(poll(&ready, 1, 2000), 1);
    EXPECT_EQ(mon.take(1), (Events{{kLeft, 4}}));
    rig.server().plug(4);
    add(7);
    EXPECT_EQ(mon.take(2), (Events{{kArrived, 4}, {kArrived, 7}}));
    qmusb_hotplug_event e[1];
    EXPECT_EQ(qmusb_monitor_read(mon.m, e, 1, 0), 0);
}

TEST(Monitor, WaitsForADirectoryThatAServerMakesLater) {
    board::RuntimeDir runtime;
    Monitor mon;
    ASSERT_EQ(qmusb_monitor_open(&mon.m), 0) << message();
    qmusb_hotplug_event e[1];
    EXPECT_EQ(qmusb_monitor_read(mon.m, e, 1, 0), 0);
    {
        board::BoardServer server;
        server.add(0);
        server.add(2);
        EXPECT_EQ(mon.take(2), (Events{{kArrived, 0}, {kArrived, 2}}));
    }
    EXPECT_EQ(mon.take(2), (Events{{kLeft, 0}, {kLeft, 2}}));
}

TEST(Monitor, RefusesADirectoryOpenToOthers) {
    board::RuntimeDir runtime;
    const std::string dir = runtime.path() + "/ezusb";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    qmusb_monitor* m = nullptr;
    EXPECT_EQ(qmusb_monitor_open(&m), QMUSB_ERR_DIRECTORY);
    EXPECT_TRUE(Contains(message(), "device directory " + dir + " has mode 0755"));
    EXPECT_EQ(m, nullptr);
}

}  // namespace
}  // namespace libqmusb_test
