// The commands qmusb-sim takes on standard input.
#pragma once

#include <map>
#include <string>

#include "bench_play.h"
#include "board/board_server.h"
#include "board/faulty_device.h"
#include "serving/log.h"

namespace sim {

// The longest stall the console sets: ten minutes.
constexpr unsigned long kMaxStallMs = 600000;

class Console {
  public:
    // `faults` holds each board's faults, in front of its firmware.
    // `bench` names the boards of --bench and plays their rules.
    Console(board::BoardServer& server, std::map<int, board::FaultyDevice*> faults,
            serving::Log& log, BenchPlay& bench)
        : server_(server), faults_(std::move(faults)), log_(log), bench_(bench) {}

    // Runs one command line and prints its answer. False after `quit`.
    bool execute(const std::string& line);

    static const char* help();

  private:
    bool boardArgument(const std::string& text, int* number);
    void setInput(const std::string& boardText, const std::string& valueText);
    void setNamedInput(const std::string& boardText, const std::string& line,
                       const std::string& levelText);
    void setLoopback(int number);
    void plug(int number);
    void setStall(int number, const std::string& text);
    void status();
    void print(const std::string& line) { log_.text(line); }
    void error(const std::string& message) { print("error: " + message); }

    board::BoardServer& server_;
    std::map<int, board::FaultyDevice*> faults_;
    serving::Log& log_;
    BenchPlay& bench_;
};

}  // namespace sim
