#include "serving/log_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class Pipe {
  public:
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read_ = fds[0];
            write_ = fds[1];
        }
    }
    ~Pipe() {
        close(read_);
        close(write_);
    }
    int writeEnd() const { return write_; }

    // Reads lines until one holds `text`, for at most 5 s; "" reads until
    // nothing has come for 200 ms. The lines read.
    std::vector<std::string> readUntil(const std::string& text) {
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                lines.push_back(pending_.substr(0, nl));
                pending_.erase(0, nl + 1);
                if (!text.empty() && lines.back().find(text) != std::string::npos) return lines;
            }
            pollfd p = {read_, POLLIN, 0};
            if (poll(&p, 1, 200) != 1) {
                if (text.empty()) break;
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending_.append(buffer, static_cast<size_t>(n));
        }
        return lines;
    }

  private:
    int read_ = -1;
    int write_ = -1;
    std::string pending_;
};

TEST(LogQueue, WritesEveryLineInOrder) {
    Pipe out;
    {
        auto started = serving::LogQueue::start(out.writeEnd());
        ASSERT_TRUE(started) << started.error();
        serving::LogQueue& queue = *started.value();
        queue.post("first");
        queue.post("");
        queue.post("third line");
    }
    EXPECT_EQ(out.readUntil("third"), (std::vector<std::string>{"first", "", "third line"}));
}

// The pipe is not read until every line is posted: the posts never wait,
// what does not fit is counted, and once the pipe is read again every line
// is there or counted, in order.
TEST(LogQueue, AnOutputThatTakesNothingDropsAndCountsLines) {
    Pipe out;
    constexpr int kLines = 20000;  // far more than the pipe and the queue hold
    auto started = serving::LogQueue::start(out.writeEnd(), 4096);
    ASSERT_TRUE(started) << started.error();
    serving::LogQueue& queue = *started.value();
    auto posting = std::async(std::launch::async, [&queue] {
        for (int i = 0; i < kLines; ++i) queue.post("line " + std::to_string(i));
    });
    ASSERT_EQ(posting.wait_for(10s), std::future_status::ready) << "a post waited for the output";

    // Read until every line is written or counted: the last count comes once
    // the writer has caught up, however long a busy machine takes to get
    // there. Each read gives up after 5 s without a count.
    // A gap in the numbers is told before the next line that is written,
    // and drops at the very end once the writer has caught up.
    int written = 0;
    int dropped = 0;
    int last = -1;
    bool told = false;  // a count since the last line written
    std::string final;
    while (written + dropped < kLines) {
        const std::vector<std::string> more = out.readUntil(" log lines dropped");
        if (more.empty()) break;
        for (const std::string& line : more) {
            final = line;
            const size_t space = line.find(' ');
            if (line.substr(space) == " log lines dropped") {
                dropped += std::stoi(line.substr(0, space));
                told = true;
                continue;
            }
            ASSERT_EQ(line.substr(0, space), "line");
            const int n = std::stoi(line.substr(space));
            EXPECT_GT(n, last) << line;
            if (n != last + 1) {
                EXPECT_TRUE(told) << "a gap before " << line << " was not told";
            }
            last = n;
            told = false;
            ++written;
        }
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(written + dropped, kLines);
    if (last != kLines - 1) {
        EXPECT_NE(final.find(" log lines dropped"), std::string::npos) << final;
    }

    queue.post("after");
    EXPECT_EQ(out.readUntil("after"), std::vector<std::string>{"after"});
}

TEST(LogQueue, AnOutputThatNeverTakesTheLastLinesDoesNotHoldTheEnd) {
    // As in the servers: the writer left blocked ends with an error, not a
    // signal, when the read end closes at the end of the test. Its
    // descriptor stays open, as standard output does in the servers.
    signal(SIGPIPE, SIG_IGN);
    Pipe out;
    const int fd = dup(out.writeEnd());
    ASSERT_GE(fd, 0);
    auto started = serving::LogQueue::start(fd);
    ASSERT_TRUE(started) << started.error();
    std::unique_ptr<serving::LogQueue> queue = std::move(started.value());
    // More than the pipe holds, so that the writer blocks, and less than the
    // queue holds, so that lines wait.
    const std::string line(1000, 'x');
    for (int i = 0; i < 500; ++i) queue->post(line);
    const auto start = std::chrono::steady_clock::now();
    auto ending = std::async(std::launch::async, [&queue] { queue.reset(); });
    EXPECT_EQ(ending.wait_for(10s), std::future_status::ready);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "gave the output no time";
}

}  // namespace
