// Bench files: what a file means, every way it can be wrong (and where),
// and boards and lines reached by name, judged by the packets the board got.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fixture.h"

namespace libqmusb_test {
namespace {

// Owns one loaded bench and frees it at the end of the scope. It converts to the pointer the C
// calls take, while out() hands them the slot to fill; filling it a second time would lose the
// first bench.
struct Bench {
    qmusb_bench* bench = nullptr;
    ~Bench() { qmusb_bench_free(bench); }
    operator const qmusb_bench*() const { return bench; }
    qmusb_bench** out() { return &bench; }
};

class BenchFiles : public Boards {
  protected:
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before its path is returned. A second write under the same name replaces the first.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = rig.runtimeDir() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
};

// The issue's example, word for word: it must keep meaning what it says.
const char kDut[] = R"([boards.dut]
id = 200

[boards.dut.outputs]
POWER = 0
RESET = { line = 1, active_low = true }

[boards.dut.inputs]
RELAY = 0
READY = 4

[boards.dut.safe]
POWER = 0
RESET = 0

[boards.dut.sim]
RELAY = { follows = "POWER" }
READY = { follows = "POWER", delay = "100ms" }
)";

TEST_F(BenchFiles, TheDutFileMeansWhatItSays) {
    Bench bench;
    ASSERT_EQ(qmusb_bench_load(write("dut.toml", kDut).c_str(), bench.out()), 0) << message();
    ASSERT_EQ(qmusb_bench_board_count(bench), 1);
    EXPECT_STREQ(qmusb_bench_board_name(bench, 0), "dut");
    // One past the last index gives null rather than a name.
    EXPECT_EQ(qmusb_bench_board_name(bench, 1), nullptr);
    qmusb_bench_address address;
    ASSERT_EQ(qmusb_bench_board_address(bench, "dut", &address), 0);
    EXPECT_EQ(address.id, 200);
    // An address part that the file leaves out reads as -1, or as null for the host.
    EXPECT_EQ(address.number, -1);
    EXPECT_EQ(address.host, nullptr);

    ASSERT_EQ(qmusb_bench_line_count(bench, "dut"), 4);
    // The table also fixes the order: outputs come first and then inputs, each in the order of the
    // file, and callers reach them by that index.
    const struct {
        const char* name;
        uint32_t port, line, activeLow;
    } lines[] = {{"POWER", QMUSB_BENCH_OUTPUT, 0, 0},
                 {"RESET", QMUSB_BENCH_OUTPUT, 1, 1},
                 {"RELAY", QMUSB_BENCH_INPUT, 0, 0},
                 {"READY", QMUSB_BENCH_INPUT, 4, 0}};
    for (int i = 0; i < 4; ++i) {
        qmusb_bench_line line;
        ASSERT_EQ(qmusb_bench_line_at(bench, "dut", i, &line), 0);
        EXPECT_STREQ(line.name, lines[i].name) << i;
        EXPECT_EQ(line.port, lines[i].port) << lines[i].name;
        EXPECT_EQ(line.line, lines[i].line) << lines[i].name;
        EXPECT_EQ(line.active_low, lines[i].activeLow) << lines[i].name;
    }

    // RESET = 0 on an active-low line is a high level; nothing else enabled.
    uint16_t output = 0, enable = 0;
    ASSERT_EQ(qmusb_bench_safe(bench, "dut", &output, &enable), 0);
    EXPECT_EQ(output, 0x0002);
    // Bits 0 and 1 stand for POWER and RESET, the two lines in the safe table.
    EXPECT_EQ(enable, 0x0003);

    // Rules are numbered in file order. RELAY has no delay and so a rise of 0.
    ASSERT_EQ(qmusb_bench_rule_count(bench, "dut"), 2);
    qmusb_bench_rule relay, ready;
    ASSERT_EQ(qmusb_bench_rule_at(bench, "dut", 0, &relay), 0);
    ASSERT_EQ(qmusb_bench_rule_at(bench, "dut", 1, &ready), 0);
    EXPECT_STREQ(relay.input.name, "RELAY");
    EXPECT_EQ(relay.kind, uint32_t{QMUSB_RULE_FOLLOWS});
    EXPECT_STREQ(relay.output.name, "POWER");
    EXPECT_EQ(relay.rise_ns, 0u);
    EXPECT_STREQ(ready.input.name, "READY");
    EXPECT_EQ(ready.input.line, 4u);
    EXPECT_STREQ(ready.output.name, "POWER");
    EXPECT_EQ(ready.invert, 0u);
    // A single delay sets both edges: 100 ms is 100,000,000 ns for the rise and the same for the
    // fall.
    EXPECT_EQ(ready.rise_ns, 100000000u);
    EXPECT_EQ(ready.fall_ns, 100000000u);

    qmusb_bench_line line;
    // Starts at -1 so that the 0 expected below can only come from the call.
    int index = -1;
    ASSERT_EQ(qmusb_bench_resolve(bench, "dut.RESET", &index, &line), 0) << message();
    EXPECT_EQ(index, 0);
    EXPECT_EQ(line.line, 1u);
    EXPECT_EQ(line.active_low, 1u);
}

TEST_F(BenchFiles, TheExampleBenchHasRulesOfEveryKind) {
    Bench bench;
    ASSERT_EQ(qmusb_bench_load(QM_EXAMPLE_BENCH, bench.out()), 0) << message();
    EXPECT_STREQ(qmusb_bench_path(bench), QM_EXAMPLE_BENCH);
    ASSERT_EQ(qmusb_bench_rule_count(bench, "dut"), 3);
    qmusb_bench_rule fault;
    ASSERT_EQ(qmusb_bench_rule_at(bench, "dut", 2, &fault), 0);
    EXPECT_STREQ(fault.input.name, "FAULT");
    EXPECT_EQ(fault.input.active_low, 1u);
    EXPECT_EQ(fault.kind, uint32_t{QMUSB_RULE_LEVEL});
    EXPECT_EQ(fault.level, 0u);
    // A level rule holds its input at a fixed level and follows nothing, so there is no output to
    // name.
    EXPECT_EQ(fault.output.name, nullptr);
}

TEST_F(BenchFiles, RulesTakeInvertedOutputsSeparateDelaysAndNumberedBoards) {
    Bench bench;
    const std::string path = write("more.toml", R"(
[boards.a]
number = 3
[boards.a.outputs]
EN = { line = 15 }
[boards.a.inputs]
BUSY = { line = 15, active_low = false }
[boards.a.sim]
BUSY = { follows = "not EN", rise = "1.5s", fall = "250us" }
[boards.far-1]
id = 7
host = "lab@rig2"
)");
    ASSERT_EQ(qmusb_bench_load(path.c_str(), bench.out()), 0) << message();
    qmusb_bench_rule rule;
    ASSERT_EQ(qmusb_bench_rule_at(bench, "a", 0, &rule), 0);
    // The word "not" is taken off the name and kept as the invert flag, so the output is still
    // found as EN.
    EXPECT_EQ(rule.invert, 1u);
    EXPECT_STREQ(rule.output.name, "EN");
    // Both edges are stored in nanoseconds: 1.5 s is 1,500,000,000 and 250 us is 250,000.
    EXPECT_EQ(rule.rise_ns, 1500000000u);
    EXPECT_EQ(rule.fall_ns, 250000u);
    qmusb_bench_address address;
    ASSERT_EQ(qmusb_bench_board_address(bench, "a", &address), 0);
    EXPECT_EQ(address.number, 3);
    EXPECT_EQ(address.id, -1);
    ASSERT_EQ(qmusb_bench_board_address(bench, "far-1", &address), 0);
    EXPECT_STREQ(address.host, "lab@rig2");
    // Both start at 1, so an enable of 0 shows that the call wrote it.
    uint16_t output = 1, enable = 1;
    ASSERT_EQ(qmusb_bench_safe(bench, "a", &output, &enable), 0);
    EXPECT_EQ(enable, 0) << "no safe table: every output let go disabled";
}

TEST_F(BenchFiles, EveryMistakeIsNamedWithItsLineAndColumn) {
    const std::string head = "[boards.dut]\nid = 1\n";
    const struct {
        const char* what;
        std::string text;
        const char* where;
        const char* problem;
    } cases[] = {
        {"not TOML", "[boards.dut\n", ":1:", "not TOML"},
        {"unknown top key", "bords = 1\n", ":1:1:", "unknown key \"bords\""},
        {"unknown board key", head + "colour = 2\n", ":3:1:", "unknown key \"colour\""},
        {"unknown line key", head + "[boards.dut.outputs]\nA = { line = 1, inverted = true }\n",
         ":4:17:", "unknown key \"inverted\""},
        {"unknown rule key",
         head + "[boards.dut.outputs]\nA = 1\n[boards.dut.inputs]\nB = 2\n"
                "[boards.dut.sim]\nB = { follows = \"A\", after = \"1s\" }\n",
         ":8:22:", "unknown key \"after\""},
        {"line above 15", head + "[boards.dut.outputs]\nA = 16\n",
         ":4:5:", "16 is outside 0 to 15"},
        {"negative line", head + "[boards.dut.inputs]\nA = { line = -1 }\n",
         ":4:14:", "-1 is outside 0 to 15"},
        {"name twice", head + "[boards.dut.outputs]\nA = 1\n[boards.dut.inputs]\nA = 2\n",
         ":6:1:", "the name A is used twice"},
        {"two names on a line", head + "[boards.dut.outputs]\nA = 1\nB = 1\n",
         ":5:1:", "line 1 is named A already"},
        {"rule on an unknown line", head + "[boards.dut.sim]\nX = { level = 1 }\n",
         ":4:1:", "names no line of board dut: X"},
        {"rule follows an unknown line",
         head + "[boards.dut.inputs]\nB = 2\n[boards.dut.sim]\nB = { follows = \"POWR\" }\n",
         ":6:17:", "follows names no line of board dut: POWR (lines: B)"},
        {"rule on an output",
         head + "[boards.dut.outputs]\nA = 1\n[boards.dut.sim]\nA = { level = 1 }\n",
         ":6:1:", "A is an output; rules play inputs only"},
        {"rule follows an input",
         head + "[boards.dut.inputs]\nB = 2\nC = 3\n[boards.dut.sim]\nB = { follows = \"C\" }\n",
         ":7:17:", "follows C, an input"},
        {"bad duration unit",
         head + "[boards.dut.outputs]\nA = 1\n[boards.dut.inputs]\nB = 2\n"
                "[boards.dut.sim]\nB = { follows = \"A\", delay = \"100 ms\" }\n",
         ":8:30:", "not \"100 ms\""},
        {"duration as a number",
         head + "[boards.dut.outputs]\nA = 1\n[boards.dut.inputs]\nB = 2\n"
                "[boards.dut.sim]\nB = { follows = \"A\", rise = 100 }\n",
         ":8:29:", "a duration is a string"},
        {"delay with rise",
         head + "[boards.dut.outputs]\nA = 1\n[boards.dut.inputs]\nB = 2\n"
                "[boards.dut.sim]\nB = { follows = \"A\", delay = \"1s\", rise = \"2s\" }\n",
         ":8:", "not both"},
        {"safe on an input", head + "[boards.dut.inputs]\nB = 2\n[boards.dut.safe]\nB = 1\n",
         ":6:1:", "only outputs have a safe level"},
        {"safe level 2", head + "[boards.dut.outputs]\nA = 1\n[boards.dut.safe]\nA = 2\n",
         ":6:5:", "must be a level"},
        {"no address", "[boards.dut]\n[boards.dut.outputs]\nA = 1\n",
         ":1:", "needs a number or an id"},
        {"id above 255", "[boards.dut]\nid = 256\n", ":2:6:", "256 is outside 0 to 255"},
        {"board name with a dot", "[boards.\"a.b\"]\nid = 1\n", ":1:", "is not a board name"},
        {"line name with a dash", head + "[boards.dut.outputs]\nA-B = 1\n",
         ":4:1:", "is not a line name"},
    };
    for (const auto& c : cases) {
        const std::string path = write("bad.toml", c.text);
        // Any address that is not null serves as a marker here, and it is never followed. A failed
        // load must leave it in place, which a null start could not show. It is a plain pointer
        // because a Bench would try to free the marker.
        qmusb_bench* bench = reinterpret_cast<qmusb_bench*>(this);
        EXPECT_EQ(qmusb_bench_load(path.c_str(), &bench), QMUSB_ERR_BENCH) << c.what;
        EXPECT_EQ(bench, reinterpret_cast<qmusb_bench*>(this)) << c.what << ": untouched";
        // Joining the path and the position checks that they stand side by side in the message,
        // not merely that both occur.
        EXPECT_TRUE(Contains(message(), path + c.where)) << c.what;
        EXPECT_TRUE(Contains(message(), c.problem)) << c.what;
    }
}

TEST_F(BenchFiles, AFileThatCannotBeReadIsNamedWithItsReason) {
    Bench bench;
    const std::string missing = rig.runtimeDir() + "/missing.toml";
    EXPECT_EQ(qmusb_bench_load(missing.c_str(), bench.out()), QMUSB_ERR_BENCH);
    EXPECT_TRUE(Contains(message(), missing + ": cannot be read (No such file or directory)"));
    // A directory exists but can't be read as a file, so the message must carry that reason and
    // not the one for a missing file.
    EXPECT_EQ(qmusb_bench_load(rig.runtimeDir().c_str(), bench.out()), QMUSB_ERR_BENCH);
    EXPECT_TRUE(Contains(message(), "cannot be read (Is a directory)"));
    EXPECT_EQ(bench.bench, nullptr);
    // A null path is a mistake in the call, not in a bench file, and has an error code of its own.
    EXPECT_EQ(qmusb_bench_load(nullptr, bench.out()), QMUSB_ERR_ARGUMENT);
}

TEST_F(BenchFiles, UnknownNamesListTheNamesThereAre) {
    Bench bench;
    ASSERT_EQ(qmusb_bench_load(QM_EXAMPLE_BENCH, bench.out()), 0) << message();
    qmusb_bench_line line;
    EXPECT_EQ(qmusb_bench_find_line(bench, "dut", "POWR", &line), QMUSB_ERR_NAME);
    EXPECT_TRUE(Contains(message(),
                         "board dut has no line POWR (lines: POWER, RESET, RELAY, "
                         "READY, FAULT)"));
    // The index is optional, so null is passed for it.
    EXPECT_EQ(qmusb_bench_resolve(bench, "rig.POWER", nullptr, &line), QMUSB_ERR_NAME);
    EXPECT_TRUE(Contains(message(), "has no board rig (boards: dut)"));
    // Without a dot there is no board part to look up, which makes this a malformed argument
    // rather than an unknown name.
    EXPECT_EQ(qmusb_bench_resolve(bench, "POWER", nullptr, &line), QMUSB_ERR_ARGUMENT);
    // READY does exist, but as an input. Only outputs can be turned into bits to drive, so the
    // message lists just those.
    const char* names[] = {"READY"};
    const int levels[] = {1};
    uint16_t mask, values;
    EXPECT_EQ(qmusb_bench_output_bits(bench, "dut", names, levels, 1, &mask, &values),
              QMUSB_ERR_NAME);
    EXPECT_TRUE(Contains(message(), "has no output READY (outputs: POWER, RESET)"));
    Handle h;
    // No board is served in this test, so a name error rather than a missing board shows that the
    // name is checked first.
    EXPECT_EQ(qmusb_bench_open(bench, "rig", QMUSB_OPEN_OBSERVE, h.out()), QMUSB_ERR_NAME);
}

TEST_F(BenchFiles, LogicalLevelsReachTheWireWithActiveLowApplied) {
    // The file asks for ID 200, and the second board with ID 5 is there to be passed over.
    board::VirtualBoard& b = add(0, {.id = 200});
    add(1, {.id = 5});
    Bench bench;
    ASSERT_EQ(qmusb_bench_load(QM_EXAMPLE_BENCH, bench.out()), 0) << message();
    Handle h;
    ASSERT_EQ(qmusb_bench_open(bench, "dut", QMUSB_OPEN_DRIVE, h.out()), 0) << message();
    EXPECT_EQ(qmusb_board_number(h), 0) << "found by its ID";
    // Drops the packets of the open, so that the comparison below sees just the two sets.
    b.clearLog();

    const char* names[] = {"POWER", "RESET"};
    const int on[] = {1, 1};
    ASSERT_EQ(qmusb_bench_set(bench, "dut", h, names, on, 2), 0) << message();
    const int off[] = {0};
    // Only RESET is given, by pointing one element into the names. POWER's bit must survive: the
    // word goes from 0x0001 to 0x0003, not to 0x0002.
    ASSERT_EQ(qmusb_bench_set(bench, "dut", h, names + 1, off, 1), 0) << message();
    // POWER 1 is bit 0 high; RESET 1 (active-low) is bit 1 low, RESET 0 high.
    EXPECT_EQ(receivedCommands(b), (std::vector<Command>{{0x0001, 0xFFFF}, {0x0003, 0xFFFF}}));

    // The loopback wiring shows bit 0 on RELAY, and FAULT (line 5, active-low,
    // its wire low) reads 1.
    int level = -1;
    ASSERT_EQ(qmusb_bench_get(bench, "dut", h, "RELAY", &level), 0) << message();
    EXPECT_EQ(level, 1);
    // An output can be read back too, and as a logical level: RESET was set to 0, so it reads 0
    // although its wire is high.
    ASSERT_EQ(qmusb_bench_get(bench, "dut", h, "RESET", &level), 0) << message();
    EXPECT_EQ(level, 0);
    ASSERT_EQ(qmusb_bench_get(bench, "dut", h, "FAULT", &level), 0) << message();
    EXPECT_EQ(level, 1);
    // Asserts RESET again, so that the read and the wire are checked in the other direction as
    // well.
    ASSERT_EQ(qmusb_bench_set(bench, "dut", h, names + 1, on + 1, 1), 0);
    ASSERT_EQ(qmusb_bench_get(bench, "dut", h, "RESET", &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(b.output() & 0x0002, 0) << "RESET asserted is a low wire";
}

// A driven open's first word already has the named outputs at their safe
// levels: the active-low RESET is never asserted on the way, by number or
// by ID.
TEST_F(BenchFiles, ADrivenBenchBoardStartsAtItsSafeLevels) {
    board::VirtualBoard& byId = add(0, {.id = 200});
    board::VirtualBoard& byNumber = add(3, {.id = 7});
    // Adds a second board to the first file, addressed by number where dut is addressed by ID.
    // NRST is not in its safe table and must still start released.
    const std::string path = write("two.toml", std::string(kDut) + R"(
[boards.other]
number = 3
[boards.other.outputs]
NRST = { line = 2, active_low = true }
LED = 4
[boards.other.safe]
LED = 1
)");
    Bench bench;
    ASSERT_EQ(qmusb_bench_load(path.c_str(), bench.out()), 0) << message();
    struct Case {
        const char* board;
        // A reference, so each case clears and reads the log of the board that its own open
        // reaches.
        board::VirtualBoard& served;
        Command first;
    } cases[] = {
        {"dut", byId, {0x0002, 0xFFFF}},        // RESET 0: line 1 high
        {"other", byNumber, {0x0014, 0xFFFF}},  // NRST logical 0: line 2 high; LED 1
    };
    for (const Case& c : cases) {
        c.served.clearLog();
        Handle h;
        ASSERT_EQ(qmusb_bench_open(bench, c.board, QMUSB_OPEN_DRIVE, h.out()), 0) << message();
        // Calling front() on an empty vector is undefined, so the test stops here if nothing was
        // received.
        ASSERT_FALSE(receivedCommands(c.served).empty()) << c.board;
        EXPECT_EQ(receivedCommands(c.served).front(), c.first) << c.board;
    }
}

// A simulator playing the bench serves a board at a number of its own: the
// open at that number still checks the ID and starts at the safe levels.
TEST_F(BenchFiles, ABenchBoardOpenedAtANumberOfTheCallersStartsAtItsSafeLevels) {
    // The bench file gives only the ID; the number 5 comes from the caller. Board 6 is the one
    // with the wrong ID.
    board::VirtualBoard& served = add(5, {.id = 200});
    board::VirtualBoard& other = add(6, {.id = 9});
    Bench bench;
    ASSERT_EQ(qmusb_bench_load(QM_EXAMPLE_BENCH, bench.out()), 0) << message();
    qmusb_claim claim;
    // The claim is initialised before the safe levels are put in, as the call is handed the whole
    // struct.
    qmusb_claim_init(&claim);
    ASSERT_EQ(qmusb_bench_safe(bench, "dut", &claim.safe_output, &claim.safe_enable), 0);
    served.clearLog();
    Handle h;
    ASSERT_EQ(qmusb_bench_open_at(bench, "dut", 5, QMUSB_OPEN_DRIVE, &claim, h.out()), 0)
        << message();
    EXPECT_EQ(qmusb_board_number(h), 5);
    ASSERT_FALSE(receivedCommands(served).empty());
    EXPECT_EQ(receivedCommands(served).front(), (Command{0x0002, 0xFFFF}))
        << "RESET 0: line 1 high";

    Handle none;
    EXPECT_EQ(qmusb_bench_open_at(bench, "dut", 6, QMUSB_OPEN_DRIVE, &claim, none.out()),
              QMUSB_ERR_NO_BOARD);
    EXPECT_TRUE(Contains(message(), "bench board dut: board 6 answers with ID 9, not 200"));
    // The wrong ID must be noticed before anything is driven: the refused board got no request
    // that changes it.
    EXPECT_EQ(changingRequests(other), 0u);
    EXPECT_EQ(qmusb_bench_open_at(bench, "rig", 5, QMUSB_OPEN_DRIVE, &claim, none.out()),
              QMUSB_ERR_NAME);
}

TEST_F(BenchFiles, ADrivenBenchBoardIsLetGoAtTheFilesSafeLevels) {
    board::VirtualBoard& b = add(0, {.id = 200});
    Bench bench;
    ASSERT_EQ(qmusb_bench_load(QM_EXAMPLE_BENCH, bench.out()), 0) << message();
    Handle h;
    ASSERT_EQ(qmusb_bench_open(bench, "dut", QMUSB_OPEN_DRIVE, h.out()), 0) << message();
    const char* names[] = {"POWER"};
    const int on[] = {1};
    ASSERT_EQ(qmusb_bench_set(bench, "dut", h, names, on, 1), 0) << message();
    // Closed by hand rather than left to the end of the scope, because the result and the last
    // command are what this test looks at.
    EXPECT_EQ(qmusb_close(h.board), 0) << message();
    // The board is gone after the close, so the handle must not go on holding it.
    h.board = nullptr;
    // POWER 0 is a low line 0, RESET 0 (active-low) a high line 1; nothing
    // else is driven.
    ASSERT_FALSE(receivedCommands(b).empty());
    // While open the board was driven with all 16 lines enabled; the last word narrows that to
    // 0x0003, the two lines that the safe table names.
    EXPECT_EQ(receivedCommands(b).back(), (Command{0x0002, 0x0003}));
    EXPECT_EQ(b.output(), 0x0002);
    EXPECT_EQ(b.outputEnable(), 0x0003);
}

// When a file gives both a number and an ID, both must match. The board is found at number 2, but
// its ID 9 is not the 10 asked for, so the open fails.
TEST_F(BenchFiles, ANumberedBoardWithAnotherIdIsNeverDriven) {
    board::VirtualBoard& b = add(2, {.id = 9});
    Bench bench;
    const std::string path = write("n.toml", "[boards.x]\nnumber = 2\nid = 10\n");
    ASSERT_EQ(qmusb_bench_load(path.c_str(), bench.out()), 0) << message();
    Handle h;
    EXPECT_EQ(qmusb_bench_open(bench, "x", QMUSB_OPEN_DRIVE, h.out()), QMUSB_ERR_NO_BOARD);
    EXPECT_TRUE(Contains(message(), "bench board x: board 2 answers with ID 9, not 10"));
    EXPECT_EQ(changingRequests(b), 0u);
    // Only the board's ID changes; the same bench then opens it, which shows that the ID alone was
    // in the way.
    b.setId(10);
    ASSERT_EQ(qmusb_bench_open(bench, "x", QMUSB_OPEN_DRIVE, h.out()), 0) << message();
    EXPECT_EQ(qmusb_board_number(h), 2);
}

// qmusb-remote's note beside a forwarded socket: host, remote number, and the
// socket's identity, so a note outliving its forward is not believed.
void note(const std::string& dir, int number, const std::string& host, int remote,
          bool stale = false) {
    const std::string socket = dir + "/ezusb/EzUsb-" + std::to_string(number);
    struct stat st;
    // The socket has to exist before its note can be written, so a test adds the board first. A
    // failed check here leaves only this helper, not the test that called it.
    ASSERT_EQ(lstat(socket.c_str(), &st), 0) << socket;
    // A stale note records the socket's inode number plus one, so it no longer matches the socket
    // beside it.
    std::ofstream(dir + "/ezusb/.EzUsb-" + std::to_string(number) + ".remote")
        << "host " << host << "\nboard " << remote << "\nsocket " << st.st_dev << " "
        << st.st_ino + (stale ? 1 : 0) << "\n";
}

TEST_F(BenchFiles, ABoardOfAnotherHostIsTheForwardItsNoteNames) {
    // All the boards share ID 7, so the ID can't tell them apart and only the notes can.
    add(0, {.id = 7});  // a local board with the same ID
    add(3, {.id = 7});
    add(4, {.id = 7});
    note(rig.runtimeDir(), 3, "me@rig2", 0);
    note(rig.runtimeDir(), 4, "rig3", 0);
    Bench bench;
    const std::string path = write("r.toml",
                                   "[boards.far]\nid = 7\nhost = \"rig2\"\n"
                                   "[boards.other]\nid = 7\nhost = \"rig9\"\n"
                                   "[boards.old]\nid = 7\nhost = \"rig5\"\n");
    ASSERT_EQ(qmusb_bench_load(path.c_str(), bench.out()), 0) << message();
    Handle h;
    ASSERT_EQ(qmusb_bench_open(bench, "far", QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    // The note says me@rig2 and the file just rig2; the user part does not keep them from
    // matching.
    EXPECT_EQ(qmusb_board_number(h), 3);
    Handle none;
    // No note names rig9. Boards with the right ID are there, one of them local, but none may
    // stand in for it.
    EXPECT_EQ(qmusb_bench_open(bench, "other", QMUSB_OPEN_OBSERVE, none.out()), QMUSB_ERR_NO_BOARD);
    EXPECT_TRUE(Contains(message(), "no board of host rig9 with ID 7 is forwarded into"));
    EXPECT_TRUE(Contains(message(), "qmusb-remote rig9"));
    // Board 5 has the right ID and its note the right host, so the mismatched socket identity is
    // the only ground for refusing it.
    add(5, {.id = 7});
    note(rig.runtimeDir(), 5, "rig5", 0, /*stale=*/true);
    EXPECT_EQ(qmusb_bench_open(bench, "old", QMUSB_OPEN_OBSERVE, none.out()), QMUSB_ERR_NO_BOARD);
}

TEST(BenchLevels, ActiveLowInvertsTheWireOfEitherPort) {
    qmusb_state state{};
    state.output = 0x0002;
    state.input = 0x0010;
    qmusb_bench_line reset{"RESET", QMUSB_BENCH_OUTPUT, 1, 1};
    qmusb_bench_line ready{"READY", QMUSB_BENCH_INPUT, 4, 0};
    qmusb_bench_line fault{"FAULT", QMUSB_BENCH_INPUT, 5, 1};
    EXPECT_EQ(qmusb_bench_level(&reset, &state), 0);
    EXPECT_EQ(qmusb_bench_level(&ready, &state), 1);
    EXPECT_EQ(qmusb_bench_level(&fault, &state), 1);
    EXPECT_EQ(qmusb_bench_level(nullptr, &state), QMUSB_ERR_ARGUMENT);
}

}  // namespace
}  // namespace libqmusb_test
