// The child-process runner of the tests and benchmarks.
#include "child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using support_test::ChildOptions;
using support_test::ChildProcess;
using namespace std::chrono_literals;

TEST(ChildProcess, PassesEachArgumentAsItIsWithoutAShell) {
    // printf reuses its format for each remaining argument, so the empty last one still prints a
    // bar, the second of the two at the end. A shell would have expanded $HOME and cut the command
    // at the semicolon.
    ChildProcess child({"printf", "%s|", "a b", "$HOME", "*;", ""});
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.output(), "a b|$HOME|*;||");
}

TEST(ChildProcess, KeepsStandardOutputAndErrorApartAndReportsTheStatus) {
    ChildProcess child({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(child.wait(), 3);
    EXPECT_EQ(child.output(), "out\n");
    EXPECT_EQ(child.errors(), "err\n");
}

TEST(ChildProcess, RunsInTheEnvironmentItIsGiven) {
    ChildOptions options;
    options.environment = support_test::environmentWith("QM_RUNNER_TEST", "x y");
    ChildProcess child({"sh", "-c", "printf %s \"$QM_RUNNER_TEST\""}, options);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.output(), "x y");

    // This list replaces the environment instead of adding to it, so env prints this one entry.
    options.environment = std::vector<std::string>{"ONLY=1"};
    ChildProcess bare({"env"}, options);
    EXPECT_EQ(bare.wait(), 0);
    EXPECT_EQ(bare.output(), "ONLY=1\n");
}

TEST(ChildProcess, WaitForConsumesOneLineAfterAnother) {
    ChildOptions options;
    options.pipeInput = true;
    ChildProcess child({"cat"}, options);
    ASSERT_TRUE(child.send("one\ntwo\nthree"));
    EXPECT_EQ(child.waitFor("two"), "one\ntwo\n") << "through the line that holds it";
    EXPECT_EQ(child.waitFor("one", 100ms), "") << "already consumed";
    // A wait that fails consumes nothing: "three" stays in the buffer, and the later wait returns
    // "three more\n" whole.
    EXPECT_EQ(child.waitFor("three", 100ms), "") << "a line without its end yet";
    ASSERT_TRUE(child.send(" more\n"));
    EXPECT_EQ(child.waitFor("three"), "three more\n");
    // cat ends at the end of its input; with the pipe open, the wait below would run to its limit
    // and give -1.
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.waitFor("four", 5s), "") << "the output has ended: no wait";
}

TEST(ChildProcess, AWaitPastItsLimitLeavesTheChildRunning) {
    ChildProcess child({"sleep", "30"});
    EXPECT_EQ(child.wait(50ms), -1);
    EXPECT_TRUE(child.running());
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 128 + SIGTERM);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, StopKillsAChildThatIgnoresTheRequest) {
    ChildOptions options;
    options.pipeInput = true;  // `read` waits on it
    // The trap is set before "ready" is printed, so once that line has come, SIGTERM is surely
    // ignored.
    ChildProcess child({"sh", "-c", "trap '' TERM; echo ready; read line"}, options);
    ASSERT_NE(child.waitFor("ready"), "");
    // -1 as from a wait that ran out, not 128 + 9 = 137 for the SIGKILL, though the child is gone
    // afterwards.
    EXPECT_EQ(child.stop(100ms), -1);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, MuchOutputDoesNotStallTheWait) {
    // Far more than a pipe holds: head would block in its write, and never exit, if the wait did
    // not read meanwhile.
    ChildProcess child({"head", "-c", "1000000", "/dev/zero"});
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.output().size(), 1000000u);
}

TEST(ChildProcess, OutputToAFileTakesBothStreams) {
    char dir[] = "/tmp/qm-runner-XXXXXX";
    // mkdtemp fills in the X's in place, so the log's path can be built only after it.
    ASSERT_NE(mkdtemp(dir), nullptr);
    ChildOptions options;
    options.outputFile = std::string(dir) + "/log";
    {
        ChildProcess child({"sh", "-c", "echo out; echo err >&2"}, options);
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(child.output(), "");
    }
    std::ifstream file(options.outputFile);
    std::stringstream text;
    text << file.rdbuf();
    // Both lines survive only when the streams share one file position or append; with separate
    // positions "err" would overwrite "out".
    EXPECT_EQ(text.str(), "out\nerr\n");
    unlink(options.outputFile.c_str());
    rmdir(dir);
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
    EXPECT_THROW(ChildProcess({"/nonexistent/qm-program"}), std::runtime_error);
    EXPECT_THROW(ChildProcess(std::vector<std::string>{}), std::runtime_error);
}

}  // namespace
