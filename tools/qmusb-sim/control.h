// qmusb-sim --control: commands and answers as JSON lines, for programs that
// drive the simulator (test harnesses, the pytest plugin). One object per
// line in each direction; every answer has "ok", events have "event".
#pragma once

#include <map>
#include <string>

#include "bench_play.h"
#include "board/board_server.h"
#include "board/faulty_device.h"
#include "json_line.h"
#include "options.h"
#include "serving/log.h"

namespace sim {

class Control {
  public:
    // `faults` holds each board's faults, in front of its firmware; answers
    // go to `log` as text.
    // `bench` names the boards of --bench and plays their rules.
    Control(board::BoardServer& server, std::map<int, board::FaultyDevice*> faults,
            const Options& options, serving::Log& log, BenchPlay& bench)
        : server_(server),
          faults_(std::move(faults)),
          options_(options),
          log_(log),
          bench_(bench) {}

    // Runs one command line and prints its answer. False after "quit".
    bool execute(const std::string& line);

    // The first line: the directory and every board's socket and ID.
    static std::string ready(board::BoardServer& server, const Options& options);
    // One request a board received, as streamed (without --quiet).
    static std::string requestEvent(int number, const board::LoggedRequest& request);
    // One change a bench board's rule made, as streamed: the product's
    // answer, told apart from the test's own stimulus.
    static std::string ruleEvent(int number, const BenchBoard& board,
                                 const board::RuleChange& change);
    // Something the servers did on their own, or why the program stops.
    static std::string messageEvent(const std::string& event, const std::string& text);

  private:
    // The answer's fields after "ok":true, or throws std::invalid_argument.
    std::string run(const std::string& command, const JsonObject& object, bool* quit);
    int boardOf(const JsonObject& object) const;
    // Plugs board `number` in; throws with the reason when it cannot be served.
    void plug(int number);
    std::string status(int number);
    std::string log(int number, bool clear);

    board::BoardServer& server_;
    std::map<int, board::FaultyDevice*> faults_;
    const Options& options_;
    serving::Log& log_;
    BenchPlay& bench_;
};

}  // namespace sim
