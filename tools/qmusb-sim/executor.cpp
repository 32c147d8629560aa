/*
 * Carries out parsed commands on the boards and returns what happened as data for a renderer. run
 * first checks the command's board, then switches on the verb: some verbs return an outcome of
 * their own, the others change the board and fall out of the switch to a shared end that reports
 * its state. Server, bench and fault devices are held by reference or plain pointer, so they must
 * outlive the executor.
 */
#include "executor.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace sim {

Executor::Executor(board::BoardServer& server, std::map<int, board::FaultyDevice*> faults,
                   board::Wiring start, BenchPlay& bench)
    : server_(server), faults_(std::move(faults)), start_(start), bench_(bench) {
    // Walks the member, since the parameter has been moved from. The map's order makes the numbers
    // ascend, which is also the order in which status lists the boards.
    for (const auto& [number, device] : faults_) {
        names_.numbers.push_back(number);
        if (const BenchBoard* named = bench_.board(number)) names_.names[named->name] = number;
    }
}

// Collects one snapshot from three sources: the firmware for id and words, the server for plug,
// connections and claim, the bench for the name, which stays empty for a board it does not know.
BoardState Executor::state(int number) {
    board::VirtualBoard& board = server_.board(number);
    BoardState s;
    s.board = number;
    s.id = board.id();
    s.plugged = server_.plugged(number);
    s.output = board.output();
    s.enable = board.outputEnable();
    s.input = board.input();
    s.wiring = board.wiring();
    s.connections = server_.connectionCount(number);
    s.claim = server_.claim(number);
    if (const BenchBoard* named = bench_.board(number)) s.name = named->name;
    return s;
}

qm::Result<Outcome> Executor::run(const Command& command) {
    Outcome outcome;
    const BoardArgument takes = verbInfo(command.verb).board;
    if (takes == BoardArgument::Required && !command.board) {
        return qm::Error{std::string(verbInfo(command.verb).name) + " needs a board"};
    }
    // Refused here, before any case looks the number up in the server or the faults.
    if (command.board && !names_.serves(*command.board)) {
        return qm::Error{"no board " + std::to_string(*command.board)};
    }
    // The 0 is a mere filler when no board was named; status tests command.board itself before
    // comparing.
    const int number = command.board.value_or(0);
    switch (command.verb) {
        case Verb::Help:
            return outcome;
        case Verb::Quit:
            outcome.quit = true;
            return outcome;
        case Verb::Status:
            for (int n : names_.numbers) {
                if (!command.board || n == number) outcome.boards.push_back(state(n));
            }
            return outcome;
        case Verb::Log: {
            board::VirtualBoard& board = server_.board(number);
            for (const board::LoggedRequest& r : command.clear ? board.takeLog() : board.log()) {
                outcome.requests.push_back(decodeRequest(r));
            }
            return outcome;
        }
        case Verb::Inputs: {
            board::VirtualBoard& board = server_.board(number);
            // Setting inputs also leaves the board on manual wiring, until a wiring or reset
            // command sets it again.
            board.setInputs(command.word);
            board.setWiring(board::Wiring::Manual);
            break;
        }
        case Verb::Input:
            // The bench reports a bad line by exception; it becomes an Error here, so callers see
            // one form of failure.
            try {
                bench_.setInput(number, command.line, command.level);
            } catch (const std::invalid_argument& e) {
                return qm::Error{e.what()};
            }
            break;
        case Verb::Wiring:
            server_.board(number).setWiring(command.wiring);
            break;
        case Verb::Unplug:
            server_.unplug(number);
            break;
        case Verb::Plug: {
            const qm::Status plugged = server_.plug(number);
            if (!plugged) return qm::Error{plugged.error()};
            break;
        }
        case Verb::Stall:
            faults_.at(number)->setStall(std::chrono::milliseconds(command.stallMs));
            break;
        case Verb::Reset: {
            // As the board was served at start: plugged, on time, inputs 0,
            // outputs disabled and 0, the wiring it started with, no record.
            // Its connections stay.
            const qm::Status plugged = server_.plug(number);
            // A failed plug ends the reset before faults, inputs, wiring or record are touched.
            if (!plugged) return qm::Error{plugged.error()};
            board::FaultyDevice& faults = *faults_.at(number);
            faults.setStall(std::chrono::milliseconds(0));
            faults.setShortTransfer(0);
            faults.setFailRequests(false);
            board::VirtualBoard& board = server_.board(number);
            board.setInputs(0);
            // Bench boards go back to manual whatever start_ says: with --bench but no manual
            // option, main passes Loopback as start_.
            const bool bench = bench_.board(number) != nullptr;
            board.setWiring(bench ? board::Wiring::Manual : start_);
            board.powerOn();
            // The product long after power-on, as at the start.
            bench_.settle(number);
            // Cleared last, so nothing the steps above may have recorded remains.
            board.clearLog();
            break;
        }
    }
    // Taken after the change, so the answer shows the board as the command left it.
    outcome.boards.push_back(state(number));
    return outcome;
}

}  // namespace sim
