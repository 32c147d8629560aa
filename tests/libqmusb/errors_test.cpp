// Every error code from a real cause, with a message that says which board,
// where, and why; and a failed handle that stays failed.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "board/board_server.h"
#include "ezusb/device_dir.h"
#include "ezusb/protocol.h"
#include "fixture.h"
#include "support/scripted_server.h"

namespace libqmusb_test {
namespace {

std::string deviceDir() {
    // EXPECT and not ASSERT below, because ASSERT returns without a value and can't be used in a
    // function that returns a string.
    char path[4096];
    EXPECT_GT(qmusb_device_directory(path, sizeof path), 0);
    return path;
}

TEST_F(Boards, NoBoardNamesTheNumberAndTheDirectory) {
    add(0);
    Handle h;
    EXPECT_EQ(qmusb_open(3, QMUSB_OPEN_OBSERVE, h.out()), QMUSB_ERR_NO_BOARD);
    EXPECT_EQ(h.board, nullptr);
    // Compared whole, so any text added to this message fails the test.
    EXPECT_EQ(message(), "board 3: no board answers in " + deviceDir());
}

// The directory check, case by case: the message names the directory and
// what is wrong with it.
struct DirectoryCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // must differ between cases.
    const char* name;
    mode_t mode;  // 0: the directory is removed
    // The text that follows the directory's path in the message.
    const char* says;
};

// Doesn't build on Boards: each case needs a directory in a state of its own, with no server
// started in it.
class DirectoryFails : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryFails, MessageSaysWhichCheckAndWhere) {
    board::RuntimeDir runtime;
    const std::string dir = runtime.path() + "/ezusb";
    const DirectoryCase& c = GetParam();
    if (c.mode != 0) {
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        // mkdir's mode is cut by the umask, chmod's is not. Under a umask of 022, mkdir with 0720
        // would make 0700, and the case would test a directory without the wrong mode.
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    }
    Handle h;
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), QMUSB_ERR_DIRECTORY);
    EXPECT_TRUE(Contains(message(), "board 0: device directory " + dir + " " + c.says));
    // A directory with the wrong mode fails both calls, but a missing one fails only the open:
    // listing then finds 0 boards and reports no error.
    if (c.mode != 0) {
        int numbers[4];
        EXPECT_EQ(qmusb_list(numbers, 4), QMUSB_ERR_DIRECTORY);
        EXPECT_TRUE(Contains(message(), dir + " " + c.says));
    } else {
        EXPECT_EQ(qmusb_list(nullptr, 0), 0) << "a missing directory holds no board";
    }
}

INSTANTIATE_TEST_SUITE_P(Libqmusb, DirectoryFails,
                         ::testing::Values(DirectoryCase{"Missing", 0, "does not exist"},
                                           DirectoryCase{"OpenToOthers", 0755, "has mode 0755"},
                                           DirectoryCase{"GroupWritable", 0720, "has mode 0720"}),
                         [](const ::testing::TestParamInfo<DirectoryCase>& info) {
                             return info.param.name;
                         });

TEST(Refused, AServerAtItsCapRefusesTheNextConnection) {
    board::RuntimeDir runtime;
    serving::ServeOptions options;
    // With a cap of one, the `first` handle below fills the server for as long as it stays open,
    // so the second connection is sure to be over the cap.
    options.maxConnections = 1;
    auto started = board::BoardServer::start(options);
    ASSERT_TRUE(started) << started.error();
    board::BoardServer& server = *started.value();
    ASSERT_TRUE(server.add(0)) << "board 0 not served";
    Handle first;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, first.out()), 0) << message();
    Handle second;
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, second.out()), QMUSB_ERR_REFUSED);
    EXPECT_TRUE(Contains(
        message(), "board 0: the server in " + server.directory() + " refused the connection"));
    // The first one is still served.
    qmusb_state state;
    // The refusal must not cost the connection that was there before it.
    EXPECT_EQ(qmusb_read(first, &state), 0) << message();
}

// Open by ID cannot tell what a board it could not ask would have said: the
// only board with the ID, at its cap, is a refusal, not "no such board".
TEST(Refused, OpenByIdOfABoardAtItsCapIsRefused) {
    board::RuntimeDir runtime;
    serving::ServeOptions options;
    options.maxConnections = 1;
    auto started = board::BoardServer::start(options);
    ASSERT_TRUE(started) << started.error();
    board::BoardServer& server = *started.value();
    board::BoardConfig config;
    // The ID differs from the board number 0, so the message has to keep the two apart: "board ID
    // 5" for what was asked, "board 0" for the board that refused.
    config.id = 5;
    ASSERT_TRUE(server.add(0, config)) << "board 0 not served";
    Handle first;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, first.out()), 0) << message();
    Handle second;
    EXPECT_EQ(qmusb_open_id(5, QMUSB_OPEN_OBSERVE, second.out()), QMUSB_ERR_REFUSED);
    EXPECT_TRUE(Contains(message(), "board ID 5: no board answers with it in "));
    // The message carries both the result of the search and the reason of the board that couldn't
    // be asked.
    EXPECT_TRUE(Contains(
        message(), "board 0: the server in " + server.directory() + " refused the connection"));
}

TEST_F(Boards, UnpluggedDuringAReadIsGoneAndStaysSoAfterPlug) {
    add(0);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    // Holds the answer back for 400 ms. The unplug comes about 100 ms after the read starts, so it
    // meets a request that is still waiting.
    rig.faults(0).setStall(400ms);
    auto read = std::async(std::launch::async, [&] {
        qmusb_state state{};
        const int rc = qmusb_read(h, &state);
        // The message is taken right after the call it belongs to and handed over with the code,
        // so that nothing the test does meanwhile can change what is compared.
        return std::make_pair(rc, message());
    });
    std::this_thread::sleep_for(100ms);
    rig.server().unplug(0);
    const auto [rc, text] = read.get();
    EXPECT_EQ(rc, QMUSB_ERR_GONE);
    EXPECT_TRUE(Contains(text, "board 0: board gone"));
    EXPECT_TRUE(Contains(text, rig.server().directory()));

    rig.faults(0).setStall(0ms);
    rig.server().plug(0);
    // Filled with values the board was never given, so that a read which wrote into the state in
    // spite of its failure would show.
    qmusb_state state{0x1111, 0x2222, 0x3333, 0x44, 0};
    EXPECT_EQ(qmusb_read(h, &state), QMUSB_ERR_GONE) << "a failed handle stays failed";
    EXPECT_EQ(state.input, 0x1111) << "a failed read leaves the state untouched";
    // The later read repeats the first failure's text word for word, though the board is plugged
    // in again and could answer.
    EXPECT_EQ(message(), text);
}

TEST_F(Boards, AStalledBoardIsATimeout) {
    add(0);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    // 1500 ms beyond the limit of 2000 ms, so the answer comes at about 3500 ms and a slow machine
    // can't bring the two close together.
    rig.faults(0).setStall(std::chrono::milliseconds(ezusb::kAnswerLimitMs + 1500));
    qmusb_state state;
    const uint64_t start = nowNs();
    EXPECT_EQ(qmusb_read(h, &state), QMUSB_ERR_TIMEOUT);
    // The limit is in milliseconds and nowNs() in nanoseconds: 2000 ms become 2000000000 ns.
    EXPECT_GE(nowNs() - start, uint64_t{ezusb::kAnswerLimitMs} * 1000000u);
    EXPECT_TRUE(Contains(message(), "board 0: no answer within 2000 ms"));
    rig.faults(0).setStall(0ms);
    // The board no longer stalls, yet the handle stays failed: the answer to the first read may
    // still arrive, and a later request must not take it for its own.
    EXPECT_EQ(qmusb_read(h, &state), QMUSB_ERR_TIMEOUT);
}

// Here the board does answer, with an error. Request and answer stay paired, so the handle remains
// usable, unlike after a timeout or a broken stream.
TEST_F(Boards, AFailedRequestFailsOnlyThatRequest) {
    add(0);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    rig.faults(0).setFailRequests(true, ezusb::kErrorInvalidParameter);
    qmusb_state state;
    EXPECT_EQ(qmusb_read(h, &state), QMUSB_ERR_REQUEST);
    EXPECT_TRUE(Contains(message(), "board 0: the board failed the request (Invalid argument)"));
    rig.faults(0).setFailRequests(false);
    EXPECT_EQ(qmusb_read(h, &state), 0) << message();
}

// Builds a well-formed answer to a status read, all zero except for the input word. The tests give
// each answer a different input, so that the value read tells which answer was used.
std::vector<uint8_t> statusAnswer(uint16_t input) {
    std::vector<uint8_t> packet(qmwire::kPacketSize, 0);
    qmwire::putWord(packet.data() + qmwire::status::kInput, input);
    return ezusb_test::response(ezusb::kMagic, 1, 0, 64, packet);
}

// A drive open claims the board first.
std::vector<uint8_t> claimGranted() {
    const std::vector<uint8_t> record(EZUSB_CLAIM_ANSWER_SIZE, 0);  // state 0: granted
    return ezusb_test::response(ezusb::kMagic, 1, 0, EZUSB_CLAIM_ANSWER_SIZE, record);
}

TEST(Protocol, BytesAfterAnAnswerFailTheNextRequestAndTheHandle) {
    // The first answer carries 16 bytes more than asked for: they wait on
    // the socket, and the next request finds them.
    std::vector<uint8_t> first = statusAnswer(0x0001);
    const std::vector<uint8_t> stray(16, 0xEE);
    first.insert(first.end(), stray.begin(), stray.end());
    // The open uses up the first answer. The other two are valid and carry inputs 2 and 3, so a
    // library that skipped over the stray bytes would return one of them and fail the checks
    // below.
    ezusb_test::ScriptedServer server(0, {first, statusAnswer(0x0002), statusAnswer(0x0003)});
    Handle h;
    // The open still succeeds: it takes exactly the answer it asked for and leaves the 16 bytes
    // behind.
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    qmusb_state state{};
    EXPECT_EQ(qmusb_read(h, &state), QMUSB_ERR_PROTOCOL);
    EXPECT_TRUE(Contains(message(), "board 0: bytes nobody asked for"));
    // Once the stream is out of step nothing later on it can be matched to a request, so the
    // handle stays failed.
    EXPECT_EQ(qmusb_read(h, &state), QMUSB_ERR_PROTOCOL);
    EXPECT_EQ(state.input, 0) << "no value from a broken stream";
}

// The same on the watch's polls: a whole answer too many after a poll's
// answer is never taken as the next poll's reading.
TEST(Protocol, BytesAfterAPollsAnswerEndTheWatchAsAProtocolError) {
    std::vector<uint8_t> third = statusAnswer(0x0000);
    const std::vector<uint8_t> extra = statusAnswer(0x0001);
    third.insert(third.end(), extra.begin(), extra.end());
    ezusb_test::ScriptedServer server(0, {statusAnswer(0), statusAnswer(0), third, statusAnswer(1),
                                          statusAnswer(1), statusAnswer(1)});
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    // The shortest pace the library accepts, so that the polls reach the third reply quickly.
    ASSERT_EQ(qmusb_set_pace_us(h, 1000), 0);
    ASSERT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), 0) << message();
    qmusb_event e[4];
    int n = 0;
    // An overall limit of 5 s, so that a watch which never reports fails the test and doesn't hang
    // it.
    const uint64_t end = nowNs() + 5000000000u;
    while (n == 0 && nowNs() < end) n = qmusb_read_events(h, e, 4, 100);
    // A negative n also ends the loop above, and is caught here as a failure.
    ASSERT_GE(n, 1);
    EXPECT_EQ(e[0].kind, QMUSB_EVENT_GONE) << "the stray answer was taken as a reading";
    // The event's kind says only that the watch has ended; its error field tells a broken stream
    // from a board that was really unplugged.
    EXPECT_EQ(e[0].error, QMUSB_ERR_PROTOCOL);
    EXPECT_TRUE(Contains(message(), "board 0: bytes nobody asked for"));
}

TEST(Protocol, AMalformedAnswerIsAProtocolError) {
    // The first answer serves the open. The second has the right length and fails only by its
    // first word, which is not ezusb::kMagic.
    ezusb_test::ScriptedServer server(
        0, {statusAnswer(1), ezusb_test::response(0x12345678, 1, 0, 64, std::vector<uint8_t>(64))});
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    qmusb_state state;
    EXPECT_EQ(qmusb_read(h, &state), QMUSB_ERR_PROTOCOL);
    EXPECT_TRUE(Contains(message(), "board 0: a malformed answer"));
}

TEST(Protocol, AShortStatusPacketIsNoReading) {
    // The length given in the answer agrees with the 20 bytes that follow, so the answer itself is
    // well formed and only the size of a status packet can be what is refused.
    ezusb_test::ScriptedServer server(
        0, {ezusb_test::response(ezusb::kMagic, 1, 0, 20, std::vector<uint8_t>(20, 0xFF))});
    Handle h;
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), QMUSB_ERR_PROTOCOL);
    EXPECT_TRUE(Contains(message(), "a status packet of 20 bytes, not 64"));
}

// A transfer shorter than its own header says is no value either.
TEST(Protocol, AStringShorterThanItsLengthByteIsNoText) {
    // The length byte says 10 bytes; 5 come.
    const std::vector<uint8_t> descriptor = {10, 3, 'E', 0, 'x'};
    // Replies are used in order, so the script must follow the calls: the open, the string, the
    // languages, the read. A call added between them shifts the rest.
    ezusb_test::ScriptedServer server(
        0, {statusAnswer(0), ezusb_test::response(ezusb::kMagic, 1, 0, 5, descriptor),
            ezusb_test::response(ezusb::kMagic, 1, 0, 5, descriptor), statusAnswer(7)});
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    char text[32] = "untouched";
    // With the language named, the call asks for the string alone. A language of 0 would first
    // fetch the language list and use up one more reply.
    EXPECT_EQ(qmusb_get_string(h, 1, 0x0409, text, sizeof text), QMUSB_ERR_PROTOCOL);
    EXPECT_TRUE(Contains(message(), "board 0: descriptor 1 has 5 bytes of the 10 its length"));
    EXPECT_STREQ(text, "untouched");
    uint16_t languages[4];
    EXPECT_EQ(qmusb_get_languages(h, languages, 4), QMUSB_ERR_PROTOCOL);
    // The stream is in step: only those requests failed.
    qmusb_state state;
    EXPECT_EQ(qmusb_read(h, &state), 0) << message();
    // 7 is the input of the fourth reply, which shows that each failed call used up exactly one
    // answer.
    EXPECT_EQ(state.input, 7);
}

TEST(Protocol, AWriteThatTookPartOfTheCommandPacketFails) {
    // A drive open takes three replies: the status read, the claim, and its first command, which
    // is taken in full with 64 bytes. The fourth, with 32, answers the write under test.
    ezusb_test::ScriptedServer server(
        0, {statusAnswer(0), claimGranted(), ezusb_test::response(ezusb::kMagic, 1, 0, 64),
            ezusb_test::response(ezusb::kMagic, 1, 0, 32)});
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, h.out()), 0) << message();
    EXPECT_EQ(qmusb_write(h, 0x00A5, 0xFFFF), QMUSB_ERR_PROTOCOL);
    EXPECT_TRUE(Contains(message(), "board 0: the board took 32 of the 64 bytes of a command"));
    // What the board now drives is not known: the handle stays failed.
    EXPECT_EQ(qmusb_update_outputs(h, 1, 1), QMUSB_ERR_PROTOCOL);
}

TEST(Protocol, AServerThatClosesInTheMiddleOfItsFirstAnswerRefusedNothing) {
    std::vector<uint8_t> cut = statusAnswer(0);
    // Ten bytes are less than one whole answer but more than nothing. They show that the server
    // had taken the connection, so the result can't be QMUSB_ERR_REFUSED.
    cut.resize(10);
    ezusb_test::ScriptedServer server(0, {cut}, /*closeAfterReplies=*/true);
    Handle h;
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), QMUSB_ERR_PROTOCOL);
    EXPECT_TRUE(Contains(message(), "board 0: the answer broke off"));
}

// A bare server's socket at `path`, listening with `backlog`; -1 when it
// cannot be made.
int listenAt(const std::string& path, int backlog, sockaddr_un* address) {
    // On success the caller owns the listener and the socket file, and must close the one and
    // unlink the other.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address->sun_family = AF_UNIX;
    // Never writes past sun_path and always ends it with a zero; a path too long for the field is
    // cut short.
    std::snprintf(address->sun_path, sizeof address->sun_path, "%s", path.c_str());
    // bind fails when the path already exists, even if it is only a socket left over from an
    // earlier server.
    unlink(path.c_str());
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 ||
        listen(listener, backlog) != 0) {
        return -1;
    }
    return listener;
}

// A server that dies in the middle of its first answer leaves its socket,
// which nobody listens on then: the board is gone, not refusing.
TEST(Gone, AServerThatDiesInTheMiddleOfItsFirstAnswer) {
    const std::string path = deviceDir() + "/EzUsb-0";
    // No board server runs in this test to create the directory, and without it neither the bind
    // nor the library's directory check could succeed.
    ASSERT_TRUE(ezusb::ensureDeviceDirectory(deviceDir()));
    sockaddr_un address{};
    const int listener = listenAt(path, 4, &address);
    ASSERT_GE(listener, 0);
    // The open blocks until it is answered, and this thread plays the server, so the open needs a
    // thread of its own.
    auto opened = std::async(std::launch::async, [] {
        qmusb_board* b = nullptr;
        const int rc = qmusb_open(0, QMUSB_OPEN_OBSERVE, &b);
        qmusb_close(b);
        return std::make_pair(rc, message());
    });
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t request[64];
    // Waits for the request, so that the library is past connecting and is waiting for its answer
    // when the server dies.
    ASSERT_GT(recv(fd, request, sizeof request, 0), 0);
    std::vector<uint8_t> cut = statusAnswer(0);
    cut.resize(10);
    // Gone as a killed server goes: the socket stays, nobody listens.
    close(listener);
    // Sent only after the listener is closed: when the library sees the answer break off, a new
    // connection to the socket must already fail. MSG_NOSIGNAL turns a client that has gone into
    // an error here, where SIGPIPE would end the test process.
    ASSERT_EQ(send(fd, cut.data(), cut.size(), MSG_NOSIGNAL), 10);
    close(fd);
    const auto [rc, text] = opened.get();
    EXPECT_EQ(rc, QMUSB_ERR_GONE);
    EXPECT_TRUE(Contains(text, "board 0: board gone (its server has gone, leaving its socket)"));
    // Closing a listener leaves its file in place, and a later test would find a dead board 0
    // there.
    unlink(path.c_str());
}

// A server whose backlog is full takes no connection: that is no answer in
// time, not a missing board.
TEST(Timeout, AServerWhoseBacklogIsFull) {
    const std::string path = deviceDir() + "/EzUsb-0";
    ASSERT_TRUE(ezusb::ensureDeviceDirectory(deviceDir()));
    sockaddr_un address{};
    // Linux still queues a connection with a backlog of 0, so the queue has to be filled before
    // the test means anything.
    const int listener = listenAt(path, 0, &address);
    ASSERT_GE(listener, 0);
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i) {
        // Non-blocking, so that connecting to a full queue fails at once. A blocking connect would
        // wait here for an accept that never comes.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            break;
        }
        // Nobody accepts these. They must stay open until the library's open has returned, because
        // they hold the places in the queue.
        waiting.push_back(fd);
    }
    Handle h;
    const uint64_t start = nowNs();
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), QMUSB_ERR_TIMEOUT);
    // Allows 50 ms less than the limit, so 1950 ms pass, since the wait for a connection may end
    // slightly early.
    EXPECT_GE(nowNs() - start, uint64_t{ezusb::kAnswerLimitMs} * 1000000u - 50000000u);
    EXPECT_TRUE(Contains(
        message(), "board 0: the server in " + deviceDir() + " took no connection within 2000 ms"));
    for (int fd : waiting) close(fd);
    close(listener);
    unlink(path.c_str());
}

TEST_F(Boards, ArgumentsOutOfRange) {
    add(0);
    Handle h;
    EXPECT_EQ(qmusb_open(-1, 0, h.out()), QMUSB_ERR_ARGUMENT);
    EXPECT_EQ(qmusb_open(0, 0, nullptr), QMUSB_ERR_ARGUMENT);
    // The flag is a known one but makes sense only together with driving, so the message names the
    // flag that it needs.
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_KEEP_OUTPUTS, h.out()), QMUSB_ERR_ARGUMENT);
    EXPECT_TRUE(Contains(message(), "QMUSB_OPEN_KEEP_OUTPUTS needs QMUSB_OPEN_DRIVE"));
    EXPECT_EQ(qmusb_open(0, 8, h.out()), QMUSB_ERR_ARGUMENT);
    EXPECT_EQ(qmusb_open_id(256, 0, h.out()), QMUSB_ERR_ARGUMENT);
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0);
    // The accepted paces run from 1000 to 1000000 us: 999 is one below, and 1000000 itself is
    // accepted further down.
    EXPECT_EQ(qmusb_set_pace_us(h, 999), QMUSB_ERR_ARGUMENT);
    EXPECT_TRUE(Contains(message(), "pace 999 us is below 1000 us"));
    // Above what a signed 32-bit number can hold, so the message also shows that the value is
    // printed unsigned.
    EXPECT_EQ(qmusb_set_pace_us(h, 4000000000u), QMUSB_ERR_ARGUMENT);
    EXPECT_TRUE(Contains(message(), "pace 4000000000 us is above 1000000 us"));
    EXPECT_EQ(qmusb_set_pace_us(h, 1000000), 0) << message();
    EXPECT_EQ(qmusb_watch(h, 0, QMUSB_EDGE_BOTH, 0), QMUSB_ERR_ARGUMENT);
    EXPECT_TRUE(Contains(message(), "board 0: no input line to watch (mask 0)"));
    // The refused watch just above must not have left a watch running.
    EXPECT_EQ(qmusb_unwatch(h), QMUSB_ERR_NOT_WATCHING);
    EXPECT_EQ(qmusb_read(h, nullptr), QMUSB_ERR_ARGUMENT);
    EXPECT_EQ(qmusb_read(nullptr, nullptr), QMUSB_ERR_ARGUMENT);
    // The values are fine here; what is refused is writing through a handle that was opened to
    // observe.
    EXPECT_EQ(qmusb_write(h, 1, 1), QMUSB_ERR_OBSERVE_ONLY);
    EXPECT_EQ(qmusb_update_outputs(h, 1, 1), QMUSB_ERR_OBSERVE_ONLY);
    // Two bytes can't hold the path. The call has to fail and not return a path cut short.
    char small[2];
    EXPECT_EQ(qmusb_device_directory(small, sizeof small), QMUSB_ERR_ARGUMENT);
}

TEST(Strerror, NamesEveryCode) {
    // Counts on QMUSB_ERR_SYSTEM being the lowest code and on there being no gaps up to 0. A new
    // code below it means a new start for this loop.
    for (int code = QMUSB_ERR_SYSTEM; code <= 0; ++code) {
        EXPECT_STRNE(qmusb_strerror(code), "unknown error") << code;
    }
    // -99 has to stay outside the range of codes in use.
    EXPECT_STREQ(qmusb_strerror(-99), "unknown error");
    EXPECT_STREQ(qmusb_strerror(QMUSB_ERR_GONE), "board gone");
}

}  // namespace
}  // namespace libqmusb_test
