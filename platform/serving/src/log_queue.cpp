#include "serving/log_queue.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace serving {

// Shared with the writer thread, which may outlive the queue when its
// output never takes the last lines.
struct LogQueue::State {
    int fd = -1;
    size_t capacity = 0;

    std::mutex mutex;
    std::condition_variable wake;      // a line to write, drops to tell, or closing
    std::condition_variable finished;  // the writer has ended
    std::deque<std::string> lines;     // each with its newline, if any
    size_t bytes = 0;                  // waiting or being written
    uint64_t dropped = 0;              // since the last notice
    bool waiting = false;              // the writer waits for lines
    bool closing = false;
    bool done = false;
    bool broken = false;  // the output failed: lines go nowhere

    void noticeLocked() {
        if (dropped == 0) return;
        std::string notice = std::to_string(dropped) +
                             (dropped == 1 ? " log line dropped\n" : " log lines dropped\n");
        bytes += notice.size();
        lines.push_back(std::move(notice));
        dropped = 0;
    }

    // Every byte of `text`; false when the output failed.
    bool writeAll(const std::string& text) const {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n >= 0) {
                done += static_cast<size_t>(n);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor someone made non-blocking: wait for room.
                pollfd room = {fd, POLLOUT, 0};
                poll(&room, 1, -1);
            } else if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            waiting = true;
            wake.wait(lock, [this] { return !lines.empty() || dropped != 0 || closing; });
            waiting = false;
            // Caught up with lines dropped meanwhile: say so.
            if (lines.empty()) noticeLocked();
            if (lines.empty()) break;  // closing, all written
            std::deque<std::string> batch;
            batch.swap(lines);
            lock.unlock();
            std::string text;
            for (const std::string& line : batch) text += line;
            const bool written = !broken && writeAll(text);
            lock.lock();
            broken = !written;
            bytes -= text.size();
        }
        done = true;
        finished.notify_all();
    }
};

LogQueue::LogQueue(int fd, size_t capacity) : state_(std::make_shared<State>()) {
    state_->fd = fd;
    state_->capacity = capacity;
}

qm::Result<std::unique_ptr<LogQueue>> LogQueue::start(int fd, size_t capacity) {
    std::unique_ptr<LogQueue> queue(new LogQueue(fd, capacity));
    std::shared_ptr<State> state = queue->state_;
    try {
        queue->writer_ = std::thread([state] { state->run(); });
    } catch (const std::system_error& e) {
        return qm::Error{std::string("cannot start the log's thread: ") + e.what()};
    }
    return queue;
}

LogQueue::~LogQueue() {
    if (!writer_.joinable()) return;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->closing = true;
    state_->wake.notify_one();
    // A writer still blocked ends on its own once the output takes the
    // rest, or with the process.
    const bool written =
        state_->finished.wait_for(lock, std::chrono::seconds(1), [this] { return state_->done; });
    lock.unlock();
    if (written) {
        writer_.join();
    } else {
        writer_.detach();
    }
}

void LogQueue::post(std::string line) {
    line += '\n';
    postText(std::move(line));
}

void LogQueue::postText(std::string text) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    State& s = *state_;
    if (s.broken) return;
    if (s.bytes + text.size() > s.capacity) {
        ++s.dropped;
        return;
    }
    s.noticeLocked();
    s.bytes += text.size();
    s.lines.push_back(std::move(text));
    if (s.waiting) s.wake.notify_one();
}

}  // namespace serving
