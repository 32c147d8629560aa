// qmusb-sim's command model without a process: both parsers give the one
// command, and each request is decoded once into the value that the
// console's line and the control mode's event both render.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/virtual_board.h"
#include "console.h"
#include "console_text.h"
#include "control.h"
#include "control_json.h"
#include "decoded_request.h"
#include "ezusb/board_device.h"
#include "json_line.h"
#include "request_helpers.h"

using namespace board_test;

namespace {

// Boards 0 to count - 1; with `bench`, board 1 is the bench board "dut".
sim::BoardNames served(int count, bool bench = false) {
    // With two boards and the bench, board 1 answers to both its number and "dut", and messages
    // list the boards as "0, dut (1)".
    sim::BoardNames names;
    for (int n = 0; n < count; ++n) names.numbers.push_back(n);
    if (bench) names.names["dut"] = 1;
    return names;
}

sim::Command fromConsole(const std::string& line, int boards = 2) {
    auto parsed = sim::parseConsoleLine(line, served(boards, true));
    EXPECT_TRUE(parsed) << line << ": " << parsed.error();
    // A line can parse well and still hold no command, so the result and its value are both tested
    // before use. Otherwise a default command is returned, and the caller's comparisons can go on.
    return parsed && parsed.value() ? *parsed.value() : sim::Command{};
}

// Works in two stages, from text to a flat JSON object and from the object to a command. The
// stages fail separately, and a failed first stage must return early since there is no object to
// pass on.
sim::Command fromControl(const std::string& line, int boards = 2) {
    std::string error;
    auto object = sim::parseJsonLine(line, &error);
    EXPECT_TRUE(object) << line << ": " << error;
    if (!object) return {};
    auto parsed = sim::parseControlObject(*object, served(boards, true));
    EXPECT_TRUE(parsed) << line << ": " << parsed.error();
    return parsed ? parsed.value() : sim::Command{};
}

// Gives the message of whichever stage refused the line, or an empty string if the line was
// accepted.
std::string controlError(const std::string& line, int boards = 2) {
    std::string error;
    auto object = sim::parseJsonLine(line, &error);
    if (!object) return error;
    auto parsed = sim::parseControlObject(*object, served(boards, true));
    return parsed ? "" : parsed.error();
}

std::string consoleError(const std::string& line, int boards = 2) {
    auto parsed = sim::parseConsoleLine(line, served(boards, true));
    return parsed ? "" : parsed.error();
}

}  // namespace

TEST(SimModel, BothFormsOfACommandAreOneCommand) {
    const struct {
        const char* console;
        const char* control;
    } cases[] = {
        {"in 1 00FF", R"({"command":"inputs","board":1,"word":255})"},
        {"inputs 1 0xff", R"({"command":"inputs","board":1,"word":255})"},
        {"loopback 0", R"({"command":"wiring","board":0,"wiring":"loopback"})"},
        {"wiring 1 manual", R"({"command":"wiring","board":1,"wiring":"manual"})"},
        {"unplug 1", R"({"command":"unplug","board":1})"},
        {"plug 0", R"({"command":"plug","board":0})"},
        {"stall 1 60000", R"({"command":"stall","board":1,"ms":60000})"},
        {"reset 1", R"({"command":"reset","board":1})"},
        {"status", R"({"command":"status"})"},
        {"status 1", R"({"command":"status","board":1})"},
        {"log 0", R"({"command":"log","board":0})"},
        {"log 0 clear", R"({"command":"log","board":0,"clear":true})"},
        {"quit", R"({"command":"quit"})"},
        {"exit", R"({"command":"quit"})"},
        {"input dut FAULT 1", R"({"command":"input","board":"dut","line":"FAULT","level":true})"},
        {"input 1 FAULT 0", R"({"command":"input","board":1,"line":"FAULT","level":0})"},
        {"reset dut", R"({"command":"reset","board":1})"},
    };
    // Every pair is compared on all these fields, including those its verb does not use, so a
    // stray value set by one parser shows up. A name is resolved while parsing: "reset dut" must
    // give the same board as number 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.console);
        const sim::Command a = fromConsole(c.console);
        const sim::Command b = fromControl(c.control);
        EXPECT_EQ(a.verb, b.verb);
        EXPECT_EQ(a.board, b.board);
        EXPECT_EQ(a.word, b.word);
        EXPECT_EQ(a.wiring, b.wiring);
        EXPECT_EQ(a.stallMs, b.stallMs);
        EXPECT_EQ(a.clear, b.clear);
        EXPECT_EQ(a.line, b.line);
        EXPECT_EQ(a.level, b.level);
    }
}

TEST(SimModel, ABoardOutsideTheServedOnesIsNamedWithThoseThereAre) {
    // With boards 0 and 1 served, 2 is the first number outside. The console treats any unknown
    // word alike, while the control form separates a wrong name from a number out of range, hence
    // the different messages.
    EXPECT_EQ(consoleError("plug 2"), "no board '2' (boards 0, dut (1))");
    EXPECT_EQ(consoleError("plug aux"), "no board 'aux' (boards 0, dut (1))");
    EXPECT_EQ(controlError(R"({"command":"plug","board":"aux"})"),
              "no board \"aux\" (boards 0, dut (1))");
    EXPECT_EQ(controlError(R"({"command":"plug","board":2})"),
              "\"board\" must be a whole number from 0 to 1, not 2");
    EXPECT_EQ(consoleError("input dut FAULT 2"), "bad level '2' (0 or 1)");
    EXPECT_EQ(controlError(R"({"command":"input","board":"dut","line":"FAULT","level":2})"),
              "\"level\" must be true, false, 0 or 1");
}

TEST(SimModel, OneStallLimitForBoth) {
    EXPECT_EQ(consoleError("stall 0 60001"), "bad stall '60001' (milliseconds, 0 to 60000)");
    EXPECT_EQ(controlError(R"({"command":"stall","board":0,"ms":60001})"),
              "\"ms\" must be a whole number from 0 to 60000, not 60001");
    // The limit itself is allowed: 60000 passes where 60001 is refused.
    EXPECT_EQ(fromConsole("stall 0 60000").stallMs, 60000u);
}

TEST(SimModel, HelpIsTheConsolesOwn) {
    EXPECT_EQ(fromConsole("help").verb, sim::Verb::Help);
    // The control form refuses "help" and also leaves it out of the commands it lists.
    EXPECT_EQ(
        controlError(R"({"command":"help"})"),
        "unknown command \"help\" (inputs, input, wiring, unplug, plug, stall, reset, status, "
        "log, quit)");
}

namespace {

// What `request` to a board at its start is recorded as, decoded.
sim::DecodedRequest decoded(board::VirtualBoard& board, const ezusb::Request& request) {
    const auto time = std::chrono::steady_clock::now();
    // Answering acts on the board, so a write sent through here changes what later reads return.
    const ezusb::Answer answer = ezusb::answerRequest(board, request);
    return sim::decodeRequest(board::describe(request, answer, time));
}

}  // namespace

TEST(SimModel, EachRequestRendersTheSameFactsInBothModes) {
    board::BoardConfig config;
    // The id differs from the board number 0 passed to the renderers, so the two cannot be mixed
    // up unnoticed: "board 0" comes from the argument, "id 0x05" from the packet read.
    config.id = 5;
    board::VirtualBoard board(config);
    board.setWiring(board::Wiring::Manual);
    board.setInputs(0x0034);
    // Called for its effect only. The first read case expects these words, shown as 0x1234 and
    // 0x00FF on the console and as 4660 and 255 in the event.
    decoded(board, bulkWrite(0x1234, 0x00FF));

    ezusb::Request other;
    other.code = 0x222000;
    ezusb::Request shortRecord = bulkRead();
    // Two bytes cannot hold the four-byte pipe number, so although the code is that of a bulk
    // read, the request is rendered as "other" with no pipe.
    shortRecord.input.resize(2);
    // The cases share one board and run in order: the full read must come before the write of
    // 0x0003, which replaces the output it expects. Short answers show only what arrived: 3 bytes
    // hold the id but not the input word, and 2 bytes of a string give its total size, 18, but no
    // text.
    const struct {
        const char* what;
        ezusb::Request request;
        const char* line;
        std::vector<std::string> json;    // in the event
        std::vector<std::string> absent;  // not in it
    } cases[] = {
        {"read",
         bulkRead(),
         "board 0: read pipe 1: id 0x05 input 0x0034 output 0x1234 enable 0x00FF",
         {R"("kind":"read","pipe":1,"id":5,"input":52,"output":4660,"enable":255)",
          R"("bytes":64,"ok":true,"error":0)"},
         {}},
        {"short read",
         bulkRead(3),
         "board 0: read pipe 1: id 0x05 (3 of 3 bytes)",
         {R"("pipe":1,"id":5,"in_len")", R"("out_len":3,"bytes":3)"},
         {"\"input\""}},
        {"read of another pipe",
         bulkRead(64, 5),
         "board 0: read pipe 5: failed, error 87",
         {R"("pipe":5,"in_len")", R"("ok":false,"error":87)"},
         {"\"id\""}},
        {"write",
         bulkWrite(0x0003, 0x0001),
         "board 0: write pipe 0: output 0x0003 enable 0x0001",
         {R"("kind":"write","pipe":0,"output":3,"enable":1)"},
         {}},
        {"short write",
         bulkWrite(std::vector<uint8_t>(10, 0)),
         "board 0: write pipe 0: 10 bytes, failed, error 87",
         {R"("kind":"write","pipe":0,"in_len")", R"("ok":false,"error":87)"},
         {"\"output\""}},
        {"string",
         getString(1, 64),
         "board 0: string 1 language 0x001B, 64 bytes asked: 18 bytes \"Quillmar\"",
         {R"("kind":"string","index":1,"language":27)", R"("text":"Quillmar")"},
         {}},
        {"length byte of a string",
         getString(1, 2),
         "board 0: string 1 language 0x001B, 2 bytes asked: 2 bytes of 18",
         {R"("out_len":2,"bytes":2)"},
         {"\"text\""}},
        {"languages",
         getString(0, 64),
         "board 0: string 0 language 0x001B, 64 bytes asked: 4 bytes languages 0x0409",
         {R"("index":0)", R"("languages":[1033])"},
         {"\"text\""}},
        {"unknown string",
         getString(9, 64),
         "board 0: string 9 language 0x001B, 64 bytes asked: failed, error 87",
         {R"("index":9)", R"("ok":false,"error":87)"},
         {"\"text\"", "\"languages\""}},
        {"other code",
         other,
         "board 0: request 0x222000, 0 input bytes, 0 bytes asked: failed, error 1",
         {R"("kind":"other","code":2236416,"in_len":0)"},
         {"\"pipe\""}},
        {"read without its pipe record",
         shortRecord,
         "board 0: request 0x22204E, 2 input bytes, 64 bytes asked: failed, error 87",
         {R"("kind":"other")"},
         {"\"pipe\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const sim::DecodedRequest request = decoded(board, c.request);
        EXPECT_EQ(sim::describeRequest(0, request), c.line);
        const std::string event = sim::requestEvent(0, request);
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix. It stops before the time, which differs from run to run.
        EXPECT_EQ(event.rfind(R"({"event":"request","board":0,"time_ns":)", 0), 0u) << event;
        std::string error;
        // The parser takes flat objects only, so an event with a list in it, such as the
        // languages, is refused as nested. That refusal is accepted here; any other parse error
        // fails the test.
        EXPECT_TRUE(sim::parseJsonLine(event, &error) || error.find("nested") != std::string::npos)
            << event << ": " << error;
        for (const std::string& text : c.json) {
            EXPECT_NE(event.find(text), std::string::npos) << text << " in " << event;
        }
        // A fact that could not be decoded must leave its key out altogether, not appear as zero
        // or empty, so a reader of events can tell "not known" from 0.
        for (const std::string& text : c.absent) {
            EXPECT_EQ(event.find(text), std::string::npos) << text << " in " << event;
        }
    }
}
