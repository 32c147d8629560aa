// qmusb-sim as a process, in a runtime directory of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "board/test_rig.h"
#include "child_process.h"
#include "ezusb/client.h"
#include "ezusb/device_dir.h"
#include "request_helpers.h"

namespace board_test {

using support_test::ChildProcess;

// The program with these arguments; it inherits the environment, so
// XDG_RUNTIME_DIR picks its device directory.
inline std::vector<std::string> simArgv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QMUSB_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs to completion with standard input at its end; the exit status and
// what it wrote to standard error.
inline int runSim(const std::vector<std::string>& args, std::string* errorOutput) {
    ChildProcess sim(simArgv(args));
    const int status = sim.wait();
    *errorOutput = sim.errors();
    return status;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class QmusbSim : public ::testing::Test {
  protected:
    std::string socket(int n) const { return ezusb::socketPath(dir_.path() + "/ezusb", n); }

    // Starts the program and waits until it serves.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args = {}) {
        support_test::ChildOptions options;
        options.pipeInput = true;
        auto sim = std::make_unique<ChildProcess>(simArgv(args), options);
        std::string banner = sim->waitFor("type help");
        EXPECT_NE(banner, "") << sim->output() << sim->errors();
        return sim;
    }

    std::unique_ptr<ezusb::Connection> connect(int n) { return ezusb::Connection::open(n); }

    std::vector<uint8_t> read(ezusb::Connection& c) {
        std::vector<uint8_t> packet(64, 0);
        uint32_t pipe = 1, bytes = 0;
        EXPECT_TRUE(c.transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, packet.data(), 64, &bytes).ok());
        return packet;
    }

    void write(ezusb::Connection& c, uint16_t output, uint16_t enable) {
        std::vector<uint8_t> packet = commandPacket(output, enable);
        uint32_t pipe = 0, bytes = 0;
        EXPECT_TRUE(c.transact(EZUSB_IOCTL_BULK_WRITE, &pipe, 4, packet.data(), 64, &bytes).ok());
    }

    board::RuntimeDir dir_;
};

}  // namespace board_test
