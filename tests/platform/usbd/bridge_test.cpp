// The qmusb-usbd program over an emulated USB bus: its arguments, numbering,
// hotplug, and the unchanged library reaching boards through it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuillmarUsb.h"
#include "board/test_rig.h"
#include "child_process.h"
#include "ezusb/client.h"
#include "ezusb/device_dir.h"
#include "ezusb/ioctl.h"
#include "imported_symbols.h"
#include "packets/quillmar_packets.h"
#include "qm/version.h"
#include "usb_testbed.h"

namespace usbd_test {
namespace {

using namespace std::chrono_literals;
using support_test::ChildProcess;

// qmusb-usbd, as built with the tests, in this process's environment (device
// directory, umockdev testbed).
class BridgeProcess : public ChildProcess {
  public:
    explicit BridgeProcess(const std::vector<std::string>& args) : ChildProcess(argv(args)) {}

  private:
    // Static because it runs before the base class is constructed. The program's path comes first,
    // as argv[0].
    static std::vector<std::string> argv(const std::vector<std::string>& args) {
        std::vector<std::string> all = {QMUSB_USBD_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

// lstat looks at the entry itself, so a link whose target is gone still counts as present.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Every EzUsb-* entry of the device directory.
std::vector<std::string> sockets() {
    std::vector<std::string> names;
    DIR* dir = opendir(ezusb::deviceDirectory().c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        // readdir gives no fixed order, so the tests compare this list only where it should hold
        // at most one name.
        if (std::strncmp(entry->d_name, "EzUsb-", 6) == 0) names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

std::string socket(int number) {
    return ezusb::socketPath(ezusb::deviceDirectory(), number);
}

std::vector<uint8_t> commandPacket(uint16_t output, uint16_t enable) {
    std::vector<uint8_t> packet(qmwire::kPacketSize, 0);
    qmwire::putWord(&packet[qmwire::command::kOutput], output);
    qmwire::putWord(&packet[qmwire::command::kOutputEnable], enable);
    return packet;
}

// `ports` is the path of port numbers down from the root: {4, 2} is port 2 of the hub on port 4,
// shown as 4.2 in the bridge's messages. The id is what QuillmarUsb_ReadInfo returns, so it tells
// which board answers under a number.
EmulatedConfig boardAt(std::vector<uint8_t> ports, uint8_t id, uint8_t bus = 1) {
    EmulatedConfig config;
    config.bus = bus;
    config.ports = std::move(ports);
    config.firmware.id = id;
    return config;
}

class BridgeTest : public testing::Test {
  protected:
    // The library keeps its handles for the whole process. A test that stops at a failed ASSERT
    // would otherwise leave one open for the next test. The members, device directory included,
    // are still alive here.
    void TearDown() override { QuillmarUsb_CloseAll(); }

    // Both set environment variables, so both come before any thread.
    board::RuntimeDir runtime;  // a device directory of the test's own
    UsbTestbed bed;
};

TEST_F(BridgeTest, RefusesBadArgumentsWithAClearError) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "no --device given"},
        {{"--device", "04b4"}, "bad device id '04b4'"},
        {{"--device", "04b4:1004", "--interface", "x"}, "bad interface number 'x'"},
        {{"--device", "04b4:1004", "--frobnicate"}, "unknown option '--frobnicate'"},
    };
    for (const Case& c : cases) {
        BridgeProcess bridge(c.args);
        // Status 2 means the arguments were refused, against 1 for a run that found no board to
        // serve.
        EXPECT_EQ(bridge.wait(), 2);
        const std::string errors = bridge.errors();
        EXPECT_NE(errors.find(std::string("qmusb-usbd: ") + c.message), std::string::npos)
            << errors;
        EXPECT_NE(errors.find("--help"), std::string::npos) << errors;
    }
    // Refused before touching anything.
    EXPECT_FALSE(exists(ezusb::deviceDirectory()));
}

TEST_F(BridgeTest, VersionAndHelpPrintAndExit) {
    BridgeProcess version({"--version"});
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.output(), "qmusb-usbd " QM_VERSION "\n");
    BridgeProcess help({"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.output().find("--version"), std::string::npos) << help.output();
    EXPECT_FALSE(exists(ezusb::deviceDirectory()));
}

TEST_F(BridgeTest, NoMatchingBoardIsAClearMessageAndNoSocket) {
    EmulatedConfig other;
    // The vendor stays 04b4 and only the product differs, so a match on the vendor alone would
    // fail here.
    other.product = 0x1005;
    bed.plug(other);
    BridgeProcess bridge({"--device", "04b4:1004"});
    // Without --wait, a bridge with nothing to serve ends with status 1 instead of waiting.
    EXPECT_EQ(bridge.wait(), 1);
    EXPECT_NE(bridge.errors().find("no USB device 04b4:1004 is attached; check the id with lsusb"),
              std::string::npos)
        << bridge.errors();
    EXPECT_TRUE(sockets().empty());
}

// Ports are compared as numbers, level by level, after the bus: port 4.2 comes before 9, and 9
// before 10, where a comparison as text would put 10 first. Bus 2 comes last although its port
// number is the lowest. The ids rise by 0x10 in the expected order, so reading them back through
// the library checks the numbering independently of the messages.
TEST_F(BridgeTest, NumbersBoardsByBusAndPort) {
    // Plugged in out of order; numbered 1-4.1, 1-4.2, 1-9, 1-10, 2-1.
    bed.plugHub(1, {4});
    bed.plug(boardAt({1}, 0x50, 2));
    bed.plug(boardAt({10}, 0x40));
    bed.plug(boardAt({4, 2}, 0x20));
    EmulatedConfig unrelated = boardAt({3}, 0x99);
    // A device of another vendor sits among the boards and must take no number.
    unrelated.vendor = 0x046d;
    bed.plug(unrelated);
    EmulatedConfig second = boardAt({9}, 0x30);
    second.product = 0x1005;
    bed.plug(second);
    bed.plug(boardAt({4, 1}, 0x10));

    BridgeProcess bridge({"--device", "04b4:1004", "--device", "04b4:1005"});
    // Waits for the highest number; the checks below rely on the lower ones having been announced
    // before it.
    ASSERT_NE(bridge.waitFor("EzUsb-4: board 04b4:1004 (bus 2, port 1) attached"), "")
        << bridge.output() << bridge.errors();
    const std::string output = bridge.output();
    EXPECT_NE(output.find("EzUsb-0: board 04b4:1004 (bus 1, port 4.1) attached"), std::string::npos)
        << output;
    EXPECT_NE(output.find("EzUsb-2: board 04b4:1005 (bus 1, port 9) attached"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("046d"), std::string::npos) << output;

    EXPECT_EQ(QuillmarUsb_Find(), 5);
    const uint8_t ids[] = {0x10, 0x20, 0x30, 0x40, 0x50};
    for (int n = 0; n < 5; ++n) {
        ASSERT_EQ(QuillmarUsb_Open(n), 1) << n;
        EXPECT_EQ(QuillmarUsb_ReadInfo(n), ids[n]) << "EzUsb-" << n;
    }
    QuillmarUsb_CloseAll();
    EXPECT_EQ(bridge.stop(), 0);
}

TEST_F(BridgeTest, LibraryDrivesTheBoardThroughTheBridge) {
    EmulatedConfig config = boardAt({2}, 0x5A);
    config.firmware.wiring = board::Wiring::Manual;
    EmulatedBoard& board = bed.plug(config);
    board.firmware().setInputs(0x1234);

    BridgeProcess bridge({"--device", "04b4:1004", "--verbose"});
    // The library can only find a board that is already served, so it must not start before this
    // line.
    ASSERT_NE(bridge.waitFor("EzUsb-0: board 04b4:1004 (bus 1, port 2) attached, "
                             "interface 0, pipes 0x02 0x86"),
              "")
        << bridge.output() << bridge.errors();

    ASSERT_EQ(QuillmarUsb_Find(), 1);
    ASSERT_EQ(QuillmarUsb_Open(0), 1);
    // Find's close disables and clears the outputs; Open enables every output
    // and clears them.
    EXPECT_EQ(
        board.firmware().commandPackets(),
        (std::vector<std::vector<uint8_t>>{commandPacket(0, 0), commandPacket(0, 0),
                                           commandPacket(0, 0xFFFF), commandPacket(0, 0xFFFF)}));
    EXPECT_EQ(QuillmarUsb_ReadInfo(0), 0x5A);
    EXPECT_EQ(QuillmarUsb_ReadInput(0), 0x1234);
    QuillmarUsb_WriteOutput(0, 0xA5C3);
    EXPECT_EQ(board.firmware().commandPackets().back(), commandPacket(0xA5C3, 0xFFFF));
    EXPECT_EQ(QuillmarUsb_ReadOutput(0), 0xA5C3);
    char vendor[64] = {};
    QuillmarUsb_GetVendor(0, vendor);
    EXPECT_STREQ(vendor, "Quillmar");
    char product[64] = {};
    QuillmarUsb_GetDevice(0, product);
    EXPECT_STREQ(product, "Quillmar-Usb");
    EXPECT_NE(bridge.waitFor("EzUsb-0: read pipe 1 (endpoint 0x86), 64 bytes asked: 64 "
                             "bytes 5a"),
              "");
    EXPECT_NE(bridge.waitFor("EzUsb-0: write pipe 0 (endpoint 0x02), 64 bytes"), "");
    EXPECT_NE(bridge.waitFor("EzUsb-0: string 1 language 0x001B"), "");

    // A connection open when the board goes away is closed with it.
    ezusb::Result error;
    // A second client of the test's own, beside the library's handle, because
    // QuillmarUsb_ReadInput returns only a value and does not tell why a read failed.
    auto connection = ezusb::Connection::open(0, &error);
    ASSERT_TRUE(connection) << std::strerror(error.error);
    bed.unplug(board);
    ASSERT_NE(bridge.waitFor("EzUsb-0: board 04b4:1004 (bus 1, port 2) removed"), "")
        << bridge.output() << bridge.errors();
    // The socket must be gone by the time the removal is logged; the bridge has to keep that
    // order.
    EXPECT_FALSE(exists(socket(0)));

    const size_t requestsBefore = board.firmware().log().size();
    const auto start = std::chrono::steady_clock::now();
    // The board is gone, so this value can only come from what the library kept: no request is
    // added to the board's log, and the call must not sit out a long time-out.
    EXPECT_EQ(QuillmarUsb_ReadInput(0), 0x1234);  // the last packet read
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(board.firmware().log().size(), requestsBefore);
    uint8_t packet[64];
    const uint32_t pipe = 1;
    uint32_t bytes = 0;
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, sizeof pipe, packet,
                                               sizeof packet, &bytes))
                     .ok());
    EXPECT_EQ(error.cause, ezusb::Failure::closed);
    QuillmarUsb_CloseAll();
    EXPECT_EQ(QuillmarUsb_Find(), 0);
    EXPECT_EQ(bridge.stop(), 0);
}

// Runs once without --rescan (false) and once with it (true); boards must come and go alike in
// both.
class BridgeHotplugTest : public BridgeTest, public testing::WithParamInterface<bool> {};

TEST_P(BridgeHotplugTest, FollowsBoardsPluggedInAndOut) {
    std::vector<std::string> args = {"--device", "04b4:1004", "--wait"};
    if (GetParam()) args.push_back("--rescan");
    BridgeProcess bridge(args);
    ASSERT_NE(bridge.waitFor("waiting for boards to be plugged in"), "")
        << bridge.output() << bridge.errors();
    EXPECT_TRUE(sockets().empty());

    EmulatedBoard& first = bed.plug(boardAt({2}, 0x01));
    ASSERT_NE(bridge.waitFor("EzUsb-0: board 04b4:1004 (bus 1, port 2) attached"), "")
        << bridge.output() << bridge.errors();
    bed.plug(boardAt({3}, 0x02));
    ASSERT_NE(bridge.waitFor("EzUsb-1: board 04b4:1004 (bus 1, port 3) attached"), "")
        << bridge.output() << bridge.errors();
    // Opened before the other board is pulled out, to see that this handle survives.
    ASSERT_EQ(QuillmarUsb_Open(1), 1);

    bed.unplug(first);
    ASSERT_NE(bridge.waitFor("EzUsb-0: board 04b4:1004 (bus 1, port 2) removed"), "")
        << bridge.output() << bridge.errors();
    EXPECT_FALSE(exists(socket(0)));
    // The other board is untouched, its open handle too.
    EXPECT_EQ(QuillmarUsb_ReadInfo(1), 0x02);

    // The lowest free number goes to the next board.
    bed.plug(boardAt({4}, 0x03));
    // Numbers 0 and 2 are both free now, since 1 is still held; the board must get 0, not the next
    // number never used.
    ASSERT_NE(bridge.waitFor("EzUsb-0: board 04b4:1004 (bus 1, port 4) attached"), "")
        << bridge.output() << bridge.errors();
    ASSERT_EQ(QuillmarUsb_Open(0), 1);
    EXPECT_EQ(QuillmarUsb_ReadInfo(0), 0x03);
    QuillmarUsb_CloseAll();

    EXPECT_EQ(bridge.stop(), 0);
    // The process has ended, but what it wrote can still be read.
    EXPECT_NE(bridge.waitFor("qmusb-usbd: stopped"), "");
    EXPECT_TRUE(sockets().empty());
}

INSTANTIATE_TEST_SUITE_P(Events, BridgeHotplugTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Rescan" : "Hotplug";
                         });

TEST_F(BridgeTest, ClaimsTheInterfaceAndLetsGoWhenStopped) {
    EmulatedConfig config = boardAt({2}, 0x07);
    // A kernel driver holds the interface at first. The bridge has to detach it to claim the
    // interface, and to undo both on stop: a claim or a missing driver left behind would keep the
    // board from its usual user.
    config.kernelDriverBound = true;
    EmulatedBoard& board = bed.plug(config);
    BridgeProcess bridge({"--device", "04b4:1004"});
    ASSERT_NE(bridge.waitFor("EzUsb-0: board 04b4:1004 (bus 1, port 2) attached, "
                             "interface 0, pipes 0x02 0x86, kernel driver detached"),
              "")
        << bridge.output() << bridge.errors();
    EXPECT_TRUE(board.claimed(0));
    EXPECT_FALSE(board.kernelDriverBound());

    EXPECT_EQ(bridge.stop(), 0);
    EXPECT_FALSE(exists(socket(0)));
    EXPECT_FALSE(board.claimed(0));
    EXPECT_TRUE(board.kernelDriverBound());
}

TEST_F(BridgeTest, NamesABoardItCannotServe) {
    bed.plug(boardAt({2}, 0x07));
    // The emulated board has only interface 0, so asking for 1 leaves a matching board that cannot
    // be served. The reason goes to standard output with the other board messages, the final
    // failure to standard error.
    BridgeProcess bridge({"--device", "04b4:1004", "--interface", "1"});
    EXPECT_EQ(bridge.wait(), 1);
    EXPECT_NE(bridge.output().find("board 04b4:1004 (bus 1, port 2) not served: it has no "
                                   "interface 1 (its interfaces: 0)"),
              std::string::npos)
        << bridge.output() << bridge.errors();
    EXPECT_NE(bridge.errors().find("no board could be served"), std::string::npos)
        << bridge.errors();
    EXPECT_TRUE(sockets().empty());
}

TEST_F(BridgeTest, SecondBridgeOnTheDirectoryIsRefused) {
    bed.plug(boardAt({2}, 0x07));
    BridgeProcess first({"--device", "04b4:1004"});
    // The first must be serving, and so hold the directory, before the second starts; otherwise
    // either could win.
    ASSERT_NE(first.waitFor("EzUsb-0: board"), "") << first.output() << first.errors();
    BridgeProcess second({"--device", "04b4:1004"});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.errors().find("another qmusb-usbd already serves"), std::string::npos)
        << second.errors();
    EXPECT_TRUE(exists(socket(0)));  // still the first one's
    EXPECT_EQ(first.stop(), 0);
}

TEST_F(BridgeTest, SharesTheDirectoryWithVirtualBoards) {
    bed.plug(boardAt({2}, 0x07));
    ChildProcess simulator({QMUSB_SIM_PATH, "--boards", "1", "--ids", "0x33"});
    // The simulator must have taken number 0 before the bridge looks for a free one, or the two
    // could swap numbers.
    ASSERT_NE(simulator.waitFor("board 0: "), "") << simulator.output() << simulator.errors();
    BridgeProcess bridge({"--device", "04b4:1004"});
    ASSERT_NE(bridge.waitFor("EzUsb-1: board 04b4:1004 (bus 1, port 2) attached"), "")
        << bridge.output() << bridge.errors();
    ASSERT_EQ(QuillmarUsb_Open(0), 1);
    ASSERT_EQ(QuillmarUsb_Open(1), 1);
    EXPECT_EQ(QuillmarUsb_ReadInfo(0), 0x33);
    EXPECT_EQ(QuillmarUsb_ReadInfo(1), 0x07);
    QuillmarUsb_CloseAll();
    EXPECT_EQ(bridge.stop(), 0);
    // The bridge removed only its own socket.
    EXPECT_EQ(sockets(), std::vector<std::string>{"EzUsb-0"});
    EXPECT_EQ(simulator.stop(), 0);
}

// Nothing reads the bridge's log while it logs far more request lines than
// the pipe and the log queue hold.
TEST_F(BridgeTest, AnOutputNobodyReadsNeverStopsABoard) {
    bed.plug(boardAt({2}, 0x07));
    BridgeProcess bridge({"--device", "04b4:1004", "--verbose"});
    ASSERT_NE(bridge.waitFor("EzUsb-0: board 04b4:1004"), "") << bridge.output() << bridge.errors();
    ezusb::Result error;
    // A direct connection shows each failed read; QuillmarUsb_ReadInput could give back the last
    // packet's value and hide it.
    auto connection = ezusb::Connection::open(0, &error);
    ASSERT_TRUE(connection) << std::strerror(error.error);
    constexpr int kRequests = 6000;
    int answered = 0;
    for (; answered < kRequests; ++answered) {
        uint8_t packet[64];
        const uint32_t pipe = 1;
        uint32_t bytes = 0;
        // Each read waits for its answer, so a bridge blocked on writing its log would stop the
        // loop short of 6000.
        if (!(error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, sizeof pipe, packet,
                                           sizeof packet, &bytes))
                 .ok()) {
            break;
        }
    }
    EXPECT_EQ(answered, kRequests) << std::strerror(error.error);
    // The output is read again only from here on. The count of dropped lines shows that the log
    // really had filled up, so the reads above were answered in spite of it.
    EXPECT_NE(bridge.waitFor("log lines dropped", 10s), "");
    EXPECT_EQ(bridge.stop(), 0);
}

// A program killed while it holds a board runs no close; the bridge turns
// the board's outputs off for it, as the library's close would have.
TEST_F(BridgeTest, AProgramKilledWithABoardOpenLeavesItsOutputsOff) {
    // Each pass has a board on a port of its own and unplugs it at the end, so the new bridge
    // finds one board and numbers it 0 again.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-outputs" : "default");
        EmulatedBoard& board = bed.plug(boardAt({static_cast<uint8_t>(keep ? 3 : 2)}, 0x07));
        std::vector<std::string> args = {"--device", "04b4:1004"};
        if (keep) args.push_back("--keep-outputs");
        BridgeProcess bridge(args);
        ASSERT_NE(bridge.waitFor("EzUsb-0: board 04b4:1004"), "")
            << bridge.output() << bridge.errors();

        // The probe takes board 0 and says `holding` once it has it; the two checks that follow
        // confirm that the outputs are on before it is killed.
        ChildProcess held({QM_EXIT_PROBE_PATH, "0", "hold"});
        ASSERT_NE(held.waitFor("holding"), "") << held.errors();
        EXPECT_EQ(board.firmware().output(), 0x5AA5);
        EXPECT_EQ(board.firmware().outputEnable(), 0xFFFF);
        // Drops the packets sent so far, so that what is logged after the kill came from the
        // bridge.
        board.firmware().clearLog();
        held.signal(SIGKILL);
        // 128 plus the signal number, 137 here, is how the child helper reports a process ended by
        // a signal.
        EXPECT_EQ(held.wait(), 128 + SIGKILL);
        if (keep) {
            std::this_thread::sleep_for(300ms);  // as long as the bridge may take
            EXPECT_TRUE(board.firmware().commandPackets().empty());
            EXPECT_EQ(board.firmware().outputEnable(), 0xFFFF);
        } else {
            // The first packet expected below keeps output 0x5AA5 while it clears the enables, so
            // the outputs switch off without passing through another value; the second then clears
            // the output word.
            EXPECT_NE(bridge.waitFor("EzUsb-0: last client gone, outputs disabled"), "")
                << bridge.output();
            // Output-enable first, then the output, on the command pipe.
            EXPECT_EQ(
                board.firmware().commandPackets(),
                (std::vector<std::vector<uint8_t>>{commandPacket(0x5AA5, 0), commandPacket(0, 0)}));
            EXPECT_EQ(board.firmware().outputEnable(), 0);
        }
        EXPECT_EQ(bridge.stop(), 0);
        // Looked up after the stop, when the output is complete; before that, a missing line could
        // still be on its way.
        EXPECT_EQ(bridge.output().find("last client gone") != std::string::npos, !keep);
        bed.unplug(board);
    }
}

// libusb 1.0.26's synchronous transfer calls let the waiting thread free a
// transfer that another thread's event handling is still completing; the
// bridge's threads share one context, so it uses none of them.
TEST(BridgeImports, NoSynchronousLibusbTransferCall) {
    // A listing that failed would make every count 0 and pass the checks at the end, so this flag
    // and a call known to be imported are tested first.
    bool listed = false;
    const std::set<std::string> imported =
        support_test::importedSymbols(QMUSB_USBD_PATH, "libusb_", &listed);
    ASSERT_TRUE(listed);
    EXPECT_EQ(imported.count("libusb_submit_transfer"), 1u);  // the listing is read
    for (const char* call :
         {"libusb_bulk_transfer", "libusb_interrupt_transfer", "libusb_control_transfer"}) {
        EXPECT_EQ(imported.count(call), 0u) << call;
    }
}

}  // namespace
}  // namespace usbd_test
