/*
 * Gives a test its own runtime directory and a board server whose boards each sit behind a
 * FaultyDevice. The directory is a member built before the server starts and removed after it is
 * gone, so the environment variable covers the server's whole life.
 */
#include "board/test_rig.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace board {

RuntimeDir::RuntimeDir() {
    char tmpl[] = "/tmp/qm-rig-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real path afterwards.
    if (mkdtemp(tmpl) == nullptr) {
        throw std::runtime_error(std::string("cannot create a runtime directory: ") +
                                 std::strerror(errno));
    }
    path_ = tmpl;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
        // Copied, because setenv may invalidate the pointer from getenv.
        previous_ = old;
    }
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

RuntimeDir::~RuntimeDir() {
    if (previous_) {
        setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TestRig::TestRig() {
    auto started = BoardServer::start();
    if (!started) throw std::runtime_error(started.error());
    server_ = std::move(started.value());
}

TestRig::~TestRig() {
    server_.reset();
}

VirtualBoard& TestRig::add(int n, BoardConfig config) {
    FaultyDevice* faults = nullptr;
    // The server owns the wrapper; the pointer kept here is borrowed and valid only while the
    // server keeps the board.
    auto added = server_->add(n, config, [&faults](VirtualBoard& firmware) {
        auto device = std::make_unique<FaultyDevice>(firmware);
        faults = device.get();
        return device;
    });
    if (!added) throw std::runtime_error(added.error());
    faults_[n] = faults;
    return *added.value();
}

}  // namespace board
