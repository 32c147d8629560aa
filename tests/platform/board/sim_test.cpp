// qmusb-sim as a process: what it serves and prints, its commands and its
// command line.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "qm/version.h"
#include "sim_fixture.h"

using namespace board_test;

// Follows one connection through a write, a read, a string request and a failing read, and expects
// a printed line for each, then checks that status agrees and that quitting removes the socket.
TEST_F(QmusbSim, ServesAndReportsEveryPacket) {
    auto sim = start();
    const std::string& banner = sim->output();
    EXPECT_NE(banner.find("serving 1 board in " + dir_.path() + "/ezusb"), std::string::npos)
        << banner;
    EXPECT_NE(banner.find("board 0: \\\\.\\EzUsb-0 at " + socket(0)), std::string::npos) << banner;
    EXPECT_TRUE(exists(socket(0)));
    EXPECT_FALSE(exists(socket(1)));

    auto c = connect(0);
    ASSERT_NE(c, nullptr);
    write(*c, 0x1234, 0x00FF);
    EXPECT_NE(sim->waitFor("board 0: write pipe 0: output 0x1234 enable 0x00FF"), "");
    // Loopback returns only the enabled lines: 0x1234 & 0x00FF is 0x0034, and its low byte stands
    // at offset 16 of the packet.
    EXPECT_EQ(read(*c)[16], 0x34);
    EXPECT_NE(
        sim->waitFor("board 0: read pipe 1: id 0x00 input 0x0034 output 0x1234 enable 0x00FF"), "");

    uint8_t text[64];
    // Two 16-bit numbers, low byte first: string 1, language 0x001B. The 18 bytes expected below
    // are a USB string descriptor's two-byte header and the eight characters of the name at two
    // bytes each.
    uint8_t record[4] = {1, 0, 0x1B, 0};
    uint32_t bytes = 0;
    ASSERT_TRUE(c->transact(EZUSB_IOCTL_GET_STRING_DESCRIPTOR, record, 4, text, 64, &bytes).ok());
    EXPECT_NE(sim->waitFor("board 0: string 1 language 0x001B, 64 bytes asked: 18 bytes "
                           "\"Quillmar\""),
              "");
    // A refused request must be printed as well, with its error number, and must leave the board's
    // state alone: the status below still shows the values written above.
    uint32_t pipe = 5;
    EXPECT_FALSE(c->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, text, 64, &bytes).ok());
    EXPECT_NE(sim->waitFor("board 0: read pipe 5: failed, error 87"), "");

    sim->send("status\n");
    EXPECT_NE(sim->waitFor("board 0: id 0x00 plugged output 0x1234 enable 0x00FF input 0x0034 "
                           "loopback"),
              "");
    sim->send("quit\n");
    EXPECT_EQ(sim->wait(), 0);
    EXPECT_FALSE(exists(socket(0)));
}

TEST_F(QmusbSim, InSetsTheInputsOfOneBoard) {
    auto sim = start({"--boards", "2"});
    sim->send("in 1 00FF\n");
    EXPECT_NE(sim->waitFor("board 1: input 0x00FF, manual wiring"), "");
    auto c1 = connect(1);
    auto c0 = connect(0);
    ASSERT_TRUE(c0 && c1);
    // The input word lies low byte first, so 0x00FF reads as 0xFF at offset 16 and 0x00 at offset
    // 17.
    std::vector<uint8_t> packet = read(*c1);
    EXPECT_EQ(packet[16], 0xFF);
    EXPECT_EQ(packet[17], 0x00);
    EXPECT_EQ(packet[0], 1);  // IDs default to the board number
    // Board 0 keeps its loopback wiring and drives nothing, so a value here would mean that the
    // command had reached the wrong board.
    EXPECT_EQ(read(*c0)[16], 0x00);

    sim->send("status\n");
    EXPECT_NE(sim->waitFor("board 0: id 0x00 plugged output 0x0000 enable 0x0000 input 0x0000 "
                           "loopback"),
              "");
    EXPECT_NE(sim->waitFor("board 1: id 0x01 plugged output 0x0000 enable 0x0000 input 0x00FF "
                           "manual"),
              "");
    // With loopback back in place the typed 0x00FF no longer counts; the input follows the
    // outputs, which nobody has driven.
    sim->send("loopback 1\n");
    EXPECT_NE(sim->waitFor("board 1: loopback wiring, input 0x0000"), "");
    sim->send("quit\n");
    EXPECT_EQ(sim->wait(), 0);
}

TEST_F(QmusbSim, BadCommandsGetAnErrorAndServingGoesOn) {
    auto sim = start({"--manual"});
    // Some of these are well formed but out of range: by default only board 0 exists, so "in 1
    // 00FF" names no board, and 10000 in hex needs 17 bits where the inputs have 16.
    for (const char* bad : {"bogus", "in 0", "in 0 1 2", "in 1 00FF", "in 0 xyz", "in 0 10000",
                            "in -1 1", "plug", "unplug 1", "plug x", "status now", "quit now"}) {
        SCOPED_TRACE(bad);
        sim->send(std::string(bad) + "\n");
        // Takes whatever line comes next, so each bad command must print exactly one; a second
        // line would be taken for the answer to the next command.
        std::string answer = sim->waitFor("\n");
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
        EXPECT_EQ(answer.find('\n'), answer.size() - 1) << answer;  // one line
    }
    // An overlong line must be dropped up to its end, or its tail would be read as further
    // commands.
    sim->send(std::string(100000, 'x') + "\n");
    EXPECT_NE(sim->waitFor("error: line too long"), "");
    // Empty and blank lines must not keep the command after them from working, and the hex value
    // may carry a 0x prefix.
    sim->send("\n   \nin 0 0x8001\n");
    EXPECT_NE(sim->waitFor("board 0: input 0x8001, manual wiring"), "");
    auto c = connect(0);
    ASSERT_NE(c, nullptr);
    // The high byte of 0x8001 is at offset 17.
    EXPECT_EQ(read(*c)[17], 0x80);
    sim->send("quit\n");
    EXPECT_EQ(sim->wait(), 0);
}

TEST_F(QmusbSim, UnplugAndPlug) {
    auto sim = start();
    auto c = connect(0);
    ASSERT_NE(c, nullptr);
    // Leaves something to lose: output 0x0003 must still show while the board is unplugged and be
    // gone after it is plugged in again.
    write(*c, 0x0003, 0x0001);
    sim->send("unplug 0\n");
    EXPECT_NE(sim->waitFor("board 0: unplugged"), "");
    // Unplugging takes the socket away, so a new client finds no board at all rather than one that
    // fails its requests.
    EXPECT_FALSE(exists(socket(0)));
    EXPECT_EQ(connect(0), nullptr);
    sim->send("status\n");
    EXPECT_NE(sim->waitFor("board 0: id 0x00 unplugged output 0x0003"), "");

    sim->send("plug 0\n");
    EXPECT_NE(sim->waitFor("board 0: plugged as \\\\.\\EzUsb-0"), "");
    auto again = connect(0);
    ASSERT_NE(again, nullptr);
    // Back at power-on state, as a real board that lost power: no line is
    // left driven for nobody.
    EXPECT_EQ(read(*again)[16], 0x00);
    // A read of 0x00 could also come from an output that is merely disabled; status shows that
    // both output and enable were cleared.
    sim->send("status\n");
    EXPECT_NE(sim->waitFor("board 0: id 0x00 plugged output 0x0000 enable 0x0000"), "");
    sim->send("quit\n");
    EXPECT_EQ(sim->wait(), 0);
}

// The same faults as the tests' own, in front of the board's firmware.
TEST_F(QmusbSim, StallAnswersLateUntilSetBackToZero) {
    auto sim = start({"--boards", "2"});
    auto c = connect(1);
    ASSERT_NE(c, nullptr);
    sim->send("stall 1 300\n");
    EXPECT_NE(sim->waitFor("board 1: answers 300 ms late"), "");
    // The clock starts after the console has confirmed the delay, so the whole 300 ms must fall
    // within the read. Only a lower bound is checked, which a slow machine cannot break.
    auto start = std::chrono::steady_clock::now();
    read(*c);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    sim->send("stall 1 0\n");
    EXPECT_NE(sim->waitFor("board 1: answers at once"), "");
    read(*c);
    // All three go out before any answer is read, so the waits below must stand in the same order.
    // 60001 is one past the limit.
    for (const char* wrong : {"stall 1 60001", "stall 1 -5", "stall 1"}) {
        SCOPED_TRACE(wrong);
        sim->send(std::string(wrong) + "\n");
    }
    // The control mode's limit: one for both.
    EXPECT_NE(sim->waitFor("error: bad stall '60001' (milliseconds, 0 to 60000)"), "");
    EXPECT_NE(sim->waitFor("error: bad stall '-5'"), "");
    EXPECT_NE(sim->waitFor("error: usage: stall BOARD MS"), "");
    sim->send("quit\n");
    EXPECT_EQ(sim->wait(), 0);
}

// The verbs the control mode has, in the console's words; the console's
// older words stay as aliases.
TEST_F(QmusbSim, TheConsoleTakesEveryVerbOfTheControlMode) {
    auto sim = start({"--boards", "2"});
    sim->send("inputs 1 0x0F\n");
    EXPECT_NE(sim->waitFor("board 1: input 0x000F, manual wiring"), "");
    sim->send("wiring 1 loopback\n");
    EXPECT_NE(sim->waitFor("board 1: loopback wiring, input 0x0000"), "");
    // Going back to manual brings back the 0x000F typed earlier: loopback hid that value without
    // erasing it.
    sim->send("wiring 1 manual\n");
    EXPECT_NE(sim->waitFor("board 1: manual wiring, input 0x000F"), "");
    sim->send("status 1\nstatus\n");
    // Only board 1 answers the first: board 0 comes after it, with the second.
    const std::string one = sim->waitFor("board 1: id 0x01 plugged");
    EXPECT_EQ(one.find("board 0: id"), std::string::npos) << one;
    EXPECT_NE(sim->waitFor("board 0: id 0x00 plugged"), "");

    auto c = connect(1);
    ASSERT_NE(c, nullptr);
    write(*c, 0x1234, 0x00FF);
    // This wait uses up the line printed when the request came, so the match in the answer to log
    // below can only come from the record.
    EXPECT_NE(sim->waitFor("board 1: write pipe 0: output 0x1234 enable 0x00FF"), "");
    sim->send("log 1\n");
    // The recorded requests are printed before the count, so waiting for the count returns them
    // too. Opening the connection is not a request: the write alone makes 1.
    const std::string record = sim->waitFor("board 1: 1 request recorded");
    EXPECT_NE(record.find(" board 1: write pipe 0: output 0x1234 enable 0x00FF\n"),
              std::string::npos)
        << record;
    sim->send("log 1 clear\n");
    // The count given is the one before clearing; the next log shows 0.
    EXPECT_NE(sim->waitFor("board 1: 1 request recorded, record cleared"), "");
    sim->send("log 1\n");
    EXPECT_NE(sim->waitFor("board 1: 0 requests recorded"), "");

    // The board still has manual wiring, input 0x000F, output 0x1234 and enable 0x00FF at this
    // point, so each value in the answer is a real change.
    sim->send("stall 1 100\nreset 1\n");
    EXPECT_NE(sim->waitFor("board 1: reset; id 0x01 plugged output 0x0000 enable 0x0000 input "
                           "0x0000 loopback"),
              "");
    for (const char* wrong : {"wiring 1 crossed", "wiring 1", "log", "log 1 all", "reset",
                              "status 0 1", "loopback 1 2"}) {
        SCOPED_TRACE(wrong);
        sim->send(std::string(wrong) + "\n");
        const std::string answer = sim->waitFor("\n");
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
    }
    sim->send("exit\n");
    EXPECT_EQ(sim->wait(), 0);
}

// Reads the terminal until `text` has come, for at most 5 s; all it read.
std::string readUntil(int terminal, const std::string& text) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each poll waits at most 100 ms, so the deadline is looked at again even when the terminal
    // stays silent.
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready = {terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        // On Linux, reading the master side fails once the child has exited and closed the
        // terminal; that ends the loop as end of file would, and what was read is still returned.
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return seen;
}

TEST_F(QmusbSim, PromptsOnATerminalOnly) {
    int terminal = -1;
    // The child needs a real terminal as its standard streams, which pipes cannot give it. It does
    // nothing but exec; should that fail, _exit leaves without running the test program's own exit
    // handlers.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(QMUSB_SIM_PATH, QMUSB_SIM_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_NE(readUntil(terminal, "qmusb-sim> ").find("type help for commands"), std::string::npos);
    ASSERT_EQ(::write(terminal, "status\n", 7), 7);
    // The prompt must come again after the answer, so reading up to it takes in the whole status
    // output.
    const std::string answer = readUntil(terminal, "qmusb-sim> ");
    EXPECT_NE(answer.find("board 0: id 0x00 plugged"), std::string::npos) << answer;
    EXPECT_NE(answer.find("qmusb-sim> "), std::string::npos) << answer;
    ASSERT_EQ(::write(terminal, "quit\n", 5), 5);
    // Keeps reading while the program shuts down, before the blocking waitpid below.
    readUntil(terminal, "stopped");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(terminal);

    // Through a pipe, the answers come alone.
    auto sim = start();
    sim->send("status\nquit\n");
    EXPECT_EQ(sim->wait(), 0);
    EXPECT_EQ(sim->output().find("qmusb-sim> "), std::string::npos) << sim->output();
}

TEST_F(QmusbSim, HelpListsTheCommands) {
    auto sim = start();
    sim->send("help\n");
    // Returns everything printed up to the line with quit, so the commands looked for below must
    // be listed no later than that line.
    std::string help = sim->waitFor("quit ");
    for (const char* command : {"in BOARD HEX", "inputs BOARD HEX", "wiring BOARD loopback|manual",
                                "loopback BOARD", "unplug BOARD", "plug BOARD", "stall BOARD MS",
                                "reset BOARD", "status [BOARD]", "log BOARD [clear]"}) {
        EXPECT_NE(help.find(command), std::string::npos) << help;
    }
}

// End of input is not a command to quit: a board must still answer after stdin is closed, and only
// the signal ends the program.
TEST_F(QmusbSim, EndOfInputKeepsServingUntilASignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto sim = start({"--boards", "3"});
        sim->closeInput();
        auto c = connect(2);
        ASSERT_NE(c, nullptr);
        read(*c);
        EXPECT_NE(sim->waitFor("board 2: read pipe 1"), "");
        EXPECT_TRUE(sim->running());

        sim->signal(signal);
        // Status 0 means that the program caught the signal and shut down in order; a plain death
        // by SIGTERM would show as 128 + 15 = 143. The sockets must be gone for the same reason.
        EXPECT_EQ(sim->wait(), 0);
        for (int n = 0; n < 3; ++n) {
            EXPECT_FALSE(exists(socket(n))) << n;
        }
    }
}

TEST_F(QmusbSim, IdsOptionSetsTheBoards) {
    // The number of IDs sets the number of boards without --boards, and hex and decimal may be
    // mixed. Each ID comes back as the first byte of its board's packet.
    auto sim = start({"--ids", "0x10,7"});
    EXPECT_NE(sim->output().find("serving 2 boards"), std::string::npos) << sim->output();
    auto c0 = connect(0);
    auto c1 = connect(1);
    ASSERT_TRUE(c0 && c1);
    EXPECT_EQ(read(*c0)[0], 0x10);
    EXPECT_EQ(read(*c1)[0], 7);
    sim->send("quit\n");
    EXPECT_EQ(sim->wait(), 0);
}

TEST_F(QmusbSim, SecondInstanceRefusesToStart) {
    auto first = start();
    std::string error;
    // The second run inherits the same environment and so finds the same directory. It exits with
    // 1, where a mistake on the command line gives 2.
    EXPECT_EQ(runSim({}, &error), 1);
    EXPECT_NE(error.find("already serves " + dir_.path() + "/ezusb"), std::string::npos) << error;
    // The first one still serves.
    auto c = connect(0);
    ASSERT_NE(c, nullptr);
    // A completed read shows that the failed start did not take away or replace the first
    // instance's socket.
    read(*c);
    first->send("quit\n");
    EXPECT_EQ(first->wait(), 0);
}

TEST_F(QmusbSim, BadArgumentsGetTheUsage) {
    // Several values lie just past a limit: 256 does not fit an ID of one byte, and 4097
    // connections is one more than the 4096 accepted in AcceptedArgumentForms. A repeated option
    // is refused even when both values are good, instead of the last one winning.
    const std::vector<std::vector<std::string>> cases = {
        {"--boards", "0"},
        {"--boards", "9"},
        {"--boards", "two"},
        {"--boards"},
        {"--ids", "1,2", "--boards", "3"},
        {"--ids", "256"},
        {"--ids", "1,,2"},
        {"--ids", "1,2,3,4,5,6,7,8,9"},
        {"--ids", ""},
        {"--manual=yes"},
        {"--bogus"},
        {"extra"},
        {"--boards", "2", "--boards", "3"},
        {"--max-connections", "0"},
        {"--max-connections", "4097"},
        {"--max-connections", "-1"},
        {"--max-connections"},
        {"--max-connections", "2", "--max-connections", "3"},
        {"--quiet=yes"},
        {"--keep-outputs=no"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        std::string error;
        EXPECT_EQ(runSim(args, &error), 2);
        EXPECT_NE(error.find("Try 'qmusb-sim --help'."), std::string::npos) << error;
    }
    // Checked once after the loop, as a socket left behind by one of the runs would still be
    // there.
    EXPECT_FALSE(exists(socket(0)));
}

// The words qmusb uses for the same mistakes.
TEST_F(QmusbSim, RefusedOptionsAreWordedAsQmusbWordsThem) {
    // The name is reported without its value, so --bogus=1 reads like --bogus, and an abbreviation
    // is reported in full: --qui becomes --quiet.
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--bogus"}, "qmusb-sim: unknown option '--bogus'\n"},
        {{"--bogus=1"}, "qmusb-sim: unknown option '--bogus'\n"},
        {{"-x"}, "qmusb-sim: unknown option '-x'\n"},
        {{"--boards"}, "qmusb-sim: option '--boards' needs a value\n"},
        {{"--qui=yes"}, "qmusb-sim: option '--quiet' takes no value\n"},
        {{"extra"}, "qmusb-sim: unexpected argument 'extra'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        EXPECT_EQ(runSim(c.args, &error), 2);
        // Compares the first line with its line end and leaves out the hint after it. If there is
        // no line end, npos + 1 wraps to 0 and the empty string fails the comparison.
        EXPECT_EQ(error.substr(0, error.find('\n') + 1), c.line);
    }
}

TEST_F(QmusbSim, VersionAndHelpPrintAndExit) {
    ChildProcess version(simArgv({"--version"}));
    // An exact match: nothing may be printed before the version.
    EXPECT_EQ(version.waitFor("\n"), "qmusb-sim " QM_VERSION "\n");
    EXPECT_EQ(version.wait(), 0);
    ChildProcess help(simArgv({"--help"}));
    EXPECT_NE(help.waitFor("--version"), "");
    EXPECT_EQ(help.wait(), 0);
    for (const char* text :
         {"usage: qmusb-sim", "--quiet", "--keep-outputs", "--max-connections N"}) {
        EXPECT_NE(help.output().find(text), std::string::npos) << help.output();
    }
    EXPECT_FALSE(exists(dir_.path() + "/ezusb"));  // nothing served
}

TEST_F(QmusbSim, AcceptedArgumentForms) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--boards=2", "--ids=1,0xFF"},
          std::vector<std::string>{"--manual", "--boards", "0x2"},
          std::vector<std::string>{"--boards", "2", "--quiet", "--keep-outputs",
                                   "--max-connections=4096"}}) {
        auto sim = start(args);
        // Each form asks for two boards, and a default run has no socket 1, so its presence shows
        // that the count was understood, also when given as 0x2 or after an equals sign.
        EXPECT_TRUE(exists(socket(1)));
        sim->send("quit\n");
        EXPECT_EQ(sim->wait(), 0);
    }
}
