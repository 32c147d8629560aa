// Log lines to an output that may stop taking them (a pipe nobody reads, a
// pager, Ctrl+S in a terminal) without ever making the caller wait for it:
// a thread of its own writes the lines; when too much waits, new lines are
// dropped and counted, and "N log lines dropped" is written in their place
// once there is room again.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "qm/result.h"

namespace serving {

class LogQueue {
  public:
    static constexpr size_t kCapacity = 1 << 20;  // bytes waiting

    // Writes to descriptor `fd` (not closed), each line ended with '\n',
    // from a thread of its own, which the process may refuse.
    static qm::Result<std::unique_ptr<LogQueue>> start(int fd, size_t capacity = kCapacity);
    // Writes what waits, giving the output up to a second to take it; an
    // output still blocked then is left to the end of the process.
    ~LogQueue();
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    // Queues one line, without its newline. Never waits for the output.
    void post(std::string line);
    // Queues text as it is, ended by no newline (a prompt).
    void postText(std::string text);

  private:
    struct State;
    LogQueue(int fd, size_t capacity);

    std::shared_ptr<State> state_;  // the writer's too
    std::thread writer_;
};

}  // namespace serving
