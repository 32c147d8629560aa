// qmusb-sim --bench: the product rules of the file played on its boards,
// and the boards and input lines by name for the commands.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_boards.h"
#include "board/board_server.h"
#include "board/product_rules.h"

namespace sim {

class BenchPlay {
  public:
    using Report = std::function<void(const BenchBoard& board, const board::RuleChange& change)>;

    // A player for each of `boards` (already served by `server`), telling
    // `report` of every change a rule makes. Empty `boards`: nothing played.
    BenchPlay(board::BoardServer& server, const std::vector<BenchBoard>& boards, Report report);
    ~BenchPlay();

    bool empty() const { return boards_.empty(); }
    // The board served at `number`, or nullptr.
    const BenchBoard* board(int number) const;
    // The number of the board called `name`; throws std::invalid_argument
    // listing the names there are.
    int numberOf(const std::string& name) const;
    // Sets a named input of board `number` to a logical level (its
    // active-low flag applied); a rule that plays it changes it again at
    // its output's next change. Throws std::invalid_argument naming the
    // board's inputs for a name it lacks. The board's input word after it.
    uint16_t setInput(int number, const std::string& line, bool level);
    // The board's played lines as they are long after the last change.
    void settle(int number);

  private:
    board::BoardServer& server_;
    std::map<int, const BenchBoard*> boards_;
    std::map<int, std::unique_ptr<board::ProductPlayer>> players_;
};

// The rule change as qmusb-sim prints it: "board 0 (dut): READY 1 (follows POWER)".
std::string describeChange(int number, const BenchBoard& board, const board::RuleChange& change);

}  // namespace sim
