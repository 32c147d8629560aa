// Runs the commands of both modes on the boards: what a command does is
// written here once; the console and the control mode only parse and render.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "bench_play.h"
#include "board/board_server.h"
#include "board/faulty_device.h"
#include "command.h"
#include "decoded_request.h"
#include "qm/result.h"

namespace sim {

// One board as `status` gives it.
struct BoardState {
    int board = 0;
    uint8_t id = 0;
    bool plugged = false;
    uint16_t output = 0;
    uint16_t enable = 0;
    uint16_t input = 0;
    board::Wiring wiring = board::Wiring::Loopback;
    size_t connections = 0;
    std::string name;           // its name in the --bench file, or empty
    serving::ClaimState claim;  // who drives it
};

struct Outcome {
    // status: the boards asked for; a board's own verbs: that board after it.
    std::vector<BoardState> boards;
    std::vector<DecodedRequest> requests;  // log: the record, oldest first
    bool quit = false;
};

class Executor {
  public:
    // `faults` holds each board's faults, in front of its firmware; `start`
    // is the wiring the boards were served with, which reset returns to;
    // `bench` names the boards of --bench and plays their rules (their
    // wiring is manual).
    Executor(board::BoardServer& server, std::map<int, board::FaultyDevice*> faults,
             board::Wiring start, BenchPlay& bench);

    // The boards a command may name.
    const BoardNames& names() const { return names_; }

    // What the command did, or why it could not.
    qm::Result<Outcome> run(const Command& command);

  private:
    BoardState state(int number);

    board::BoardServer& server_;
    std::map<int, board::FaultyDevice*> faults_;
    board::Wiring start_;
    BenchPlay& bench_;
    BoardNames names_;
};

}  // namespace sim
