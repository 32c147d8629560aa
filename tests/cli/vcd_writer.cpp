// qmusb record's VCD writer on changes read from standard input, for the
// test that compares it with the pytest plugin's writer:
//   begin BOARD INPUT OUTPUT ENABLE
//   change MICROSECONDS INPUT OUTPUT ENABLE
//   end MICROSECONDS
// The VCD goes to the file named by the one argument, as record writes a
// regular file (each closing time stamp written over by the next change).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "recording.h"

namespace {

// Writes `text` at `at`, then `close`; returns where `close` starts.
off_t put(int fd, off_t at, const std::string& text, const std::string& close) {
    const std::string all = text + close;
    if (pwrite(fd, all.data(), all.size(), at) != static_cast<ssize_t>(all.size()) ||
        ftruncate(fd, at + static_cast<off_t>(all.size())) != 0) {
        std::perror("vcd_writer");
        std::exit(1);
    }
    return at + static_cast<off_t>(text.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vcd_writer FILE < CHANGES\n");
        return 2;
    }
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    auto format = qmcli::vcdFormat();
    qmcli::Recording recording;
    recording.started = "2026-01-01 00:00:00 UTC";
    qmcli::Change last{};
    off_t at = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        long long time = 0;
        unsigned input = 0, output = 0, enable = 0;
        words >> verb;
        if (verb == "begin") {
            words >> recording.board >> input >> output >> enable;
            last = {std::chrono::microseconds(0),
                    {static_cast<uint16_t>(input), static_cast<uint16_t>(output),
                     static_cast<uint16_t>(enable)}};
            at = put(fd, at, format->begin(recording, last.state), format->close(last));
        } else if (verb == "change") {
            words >> time >> input >> output >> enable;
            const qmcli::PortState before = last.state;
            last = {std::chrono::microseconds(time),
                    {static_cast<uint16_t>(input), static_cast<uint16_t>(output),
                     static_cast<uint16_t>(enable)}};
            at = put(fd, at, format->change(last, before), format->close(last));
        } else if (verb == "end") {
            words >> time;
            put(fd, at, format->end(std::chrono::microseconds(time), last), "");
        }
    }
    return close(fd) == 0 ? 0 : 1;
}
