// A process that ends with a board open leaves that board disabled and clear.
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "library_fixture.h"

// POSIX leaves this declaration to the program; it passes the test's own environment on to the
// probe.
extern char** environ;

namespace {

// Runs the probe to its end and returns its exit status. A failed spawn or wait gives -1 and a
// death by signal gives 128 plus the signal, so SIGSEGV (11) returns 139 and a crash can't pass
// for the 0 the test expects.
int runProbe(const std::string& board, const std::string& mode) {
    std::string path = QM_EXIT_PROBE_PATH;
    char* argv[] = {path.data(), const_cast<char*>(board.c_str()), const_cast<char*>(mode.c_str()),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ProcessExit : public ::testing::TestWithParam<const char*> {
  protected:
    board::TestRig rig;
};

TEST_P(ProcessExit, BoardLeftOpenIsDisabledAndCleared) {
    auto& b = rig.add(1);
    ASSERT_EQ(runProbe("1", GetParam()), 0);
    auto packets = b.commandPackets();
    // Guards the indexing below: two packets of the open, one write and two of the unload make
    // five.
    ASSERT_GE(packets.size(), 5u);
    // Open (2), the probe's write, then the unload's disable and clear.
    EXPECT_TRUE(IsCommand(packets[2], 0x5AA5, 0xFFFF));
    EXPECT_TRUE(IsCommand(packets[packets.size() - 2], 0x5AA5, 0));
    EXPECT_TRUE(IsCommand(packets.back(), 0, 0));
    EXPECT_EQ(b.output(), 0);
    EXPECT_EQ(b.outputEnable(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, ProcessExit, ::testing::Values("exit", "return", "poll"));

}  // namespace
