// Boards arriving and leaving, from the device directory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "board/board_server.h"
#include "fixture.h"

namespace libqmusb_test {
namespace {

// Checks what a hotplug monitor reports as boards are served, unplugged or lost with their server,
// which runs in the test's own process or in a forked child. A test opens a monitor, changes the
// set of boards, then compares the events it reads with an exact, ordered list. Monitor owns the
// handle and closes it on leaving its scope. Its take() gathers events under a deadline, so a
// missing event fails the comparison instead of blocking the run.
struct Monitor {
    qmusb_monitor* m = nullptr;
    ~Monitor() { qmusb_monitor_close(m); }

    // Events until `n` have come or 3 s have passed, as (kind, number).
    std::vector<std::pair<uint32_t, int>> take(size_t n) {
        std::vector<std::pair<uint32_t, int>> got;
        const uint64_t end = nowNs() + 3000000000u;
        // One read may bring up to eight events, so the result can hold more than n; surplus
        // events stay in it and fail the caller's comparison.
        while (got.size() < n && nowNs() < end) {
            qmusb_hotplug_event e[8];
            const int rc = qmusb_monitor_read(m, e, 8, 100);
            if (rc < 0) {
                // Not fatal: the events gathered so far are still returned, and the caller
                // compares them as usual.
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
    // Added as 4 then 1 but expected as 1 then 4, so the replay goes by number and not by order of
    // arrival.
    add(4);
    add(1);
    Monitor mon;
    ASSERT_EQ(qmusb_monitor_open(&mon.m), 0) << message();
    // poll() writes only revents, so this one struct serves the later polls too.
    pollfd ready{qmusb_monitor_fd(mon.m), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 1000), 1) << "the replayed boards wait";
    EXPECT_EQ(mon.take(2), (Events{{kArrived, 1}, {kArrived, 4}}));
    // Once both events are read the descriptor must go quiet, or an event loop built on it would
    // spin.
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
        auto server = board::BoardServer::start();
        ASSERT_TRUE(server) << server.error();
        ASSERT_TRUE(server.value()->add(0));
        ASSERT_TRUE(server.value()->add(2));
        // Leaving this block destroys the server, which is what takes both boards away for the
        // check after it.
        EXPECT_EQ(mon.take(2), (Events{{kArrived, 0}, {kArrived, 2}}));
    }
    EXPECT_EQ(mon.take(2), (Events{{kLeft, 0}, {kLeft, 2}}));
}

// A reader that reads late still hears of a board that came and went in
// between, and a file that is no board wakes nobody.
TEST_F(Boards, MonitorTellsOfABoardThatCameAndWentBetweenReads) {
    add(0);
    Monitor mon;
    ASSERT_EQ(qmusb_monitor_open(&mon.m), 0) << message();
    EXPECT_EQ(mon.take(1), (Events{{kArrived, 0}}));
    for (int n : {3, 4}) {
        add(n);
        rig.server().unplug(n);
    }
    // Nothing is read until both boards have come and gone, so all four events must have been kept
    // in order meanwhile.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(mon.take(4), (Events{{kArrived, 3}, {kLeft, 3}, {kArrived, 4}, {kLeft, 4}}));

    char dir[4096];
    ASSERT_GT(qmusb_device_directory(dir, sizeof dir), 0);
    const std::string other = std::string(dir) + "/notes";
    const int fd = open(other.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    unlink(other.c_str());
    pollfd ready{qmusb_monitor_fd(mon.m), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 300), 0) << "readable with no event waiting";
}

// A server killed with SIGKILL leaves its socket behind; nobody listens on it.
TEST(Monitor, ASocketWhoseServerWasKilledIsABoardGone) {
    board::RuntimeDir runtime;
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child stays in this branch and leaves by _exit or SIGKILL, so it never runs the
        // parent's test code or the destructor of the copied runtime.
        auto server = board::BoardServer::start();
        if (!server || !server.value()->add(2)) _exit(1);
        const char one = 1;
        // Sent only after add(2) succeeded, so the parent opens its monitor with the board already
        // served.
        if (write(started[1], &one, 1) != 1) _exit(1);
        for (;;) pause();
    }
    ASSERT_GT(pid, 0);
    char byte = 0;
    ASSERT_EQ(read(started[0], &byte, 1), 1) << "the server did not start";
    close(started[0]);
    close(started[1]);

    Monitor mon;
    ASSERT_EQ(qmusb_monitor_open(&mon.m), 0) << message();
    EXPECT_EQ(mon.take(1), (Events{{kArrived, 2}}));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(mon.take(1), (Events{{kLeft, 2}}));

    struct stat st;
    EXPECT_EQ(lstat((runtime.path() + "/ezusb/EzUsb-2").c_str(), &st), 0) << "the socket stays";
    int numbers[4];
    EXPECT_EQ(qmusb_list(numbers, 4), 0) << "a stale socket is no board present";
    EXPECT_EQ(qmusb_list_stale(numbers, 4), 1);
    EXPECT_EQ(numbers[0], 2);
    qmusb_board* b = nullptr;
    EXPECT_EQ(qmusb_open(2, QMUSB_OPEN_OBSERVE, &b), QMUSB_ERR_NO_BOARD);
    EXPECT_TRUE(Contains(message(), "EzUsb-2 is a stale socket"));

    // A monitor opened now does not take it for a board.
    Monitor late;
    ASSERT_EQ(qmusb_monitor_open(&late.m), 0) << message();
    qmusb_hotplug_event e[1];
    EXPECT_EQ(qmusb_monitor_read(late.m, e, 1, 200), 0);
}

TEST(Monitor, RefusesADirectoryOpenToOthers) {
    board::RuntimeDir runtime;
    const std::string dir = runtime.path() + "/ezusb";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask (0755 under 077 gives 0700), so chmod sets the wider mode
    // for certain.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    qmusb_monitor* m = nullptr;
    EXPECT_EQ(qmusb_monitor_open(&m), QMUSB_ERR_DIRECTORY);
    EXPECT_TRUE(Contains(message(), "device directory " + dir + " has mode 0755"));
    EXPECT_EQ(m, nullptr);
}

}  // namespace
}  // namespace libqmusb_test
