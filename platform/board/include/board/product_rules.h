// The product rules of a bench file, played on a virtual board: an input
// line follows an output line (or its inverse) after a delay, or holds a
// level. Levels are logical: a line's active-low flag is applied between
// its logical level and its bit in the board's words.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/virtual_board.h"

namespace board {

struct ProductRule {
    int input = 0;  // the input line it plays, 0 to 15
    bool inputActiveLow = false;
    std::string inputName;  // for the changes it reports
    bool follows = true;    // false: holds `level`
    int output = 0;         // follows: the output line, 0 to 15
    bool outputActiveLow = false;
    std::string outputName;
    bool invert = false;  // follows "not OUTPUT"
    // How long after the output's change the input takes its new level:
    // `rise` when that level is 1, `fall` when it is 0.
    std::chrono::microseconds rise{0};
    std::chrono::microseconds fall{0};
    bool level = false;  // the level held when not `follows`
};

// One input change a rule made.
struct RuleChange {
    const ProductRule* rule;
    bool level;      // the input's new logical level
    uint16_t input;  // the board's input word after it
    std::chrono::steady_clock::time_point time;
};

// Plays `rules` on `board` from construction to destruction. The board is
// set to manual wiring; lines no rule plays stay as setInputs and
// setInputLines leave them. An output change (a command packet, power-on)
// schedules each following input's change after its delay; a change of no
// delay is made before the request that caused it is answered. An output's
// change drops the changes of its inputs still pending, so an output pulse
// shorter than the delay leaves the input where it was, as a product that
// needs power for 100 ms to boot does not boot on a 50 ms pulse.
// The driven level of an output line is its output bit AND its enable bit,
// as a jig wired line to line would see it.
class ProductPlayer {
  public:
    // `changed` is told of every change a rule makes after construction,
    // in order, on the thread that made it (a serving thread or the
    // player's own), under the player's lock: it must not call the player. Throws
    // std::invalid_argument for a line outside 0 to 15 or two rules on one input line.
    ProductPlayer(VirtualBoard& board, std::vector<ProductRule> rules,
                  std::function<void(const RuleChange&)> changed = {});
    ~ProductPlayer();
    ProductPlayer(const ProductPlayer&) = delete;
    ProductPlayer& operator=(const ProductPlayer&) = delete;

    // Drops every pending change and sets each played line at once to what
    // its rule gives for the outputs now, reporting none: the product as it
    // is long after its last change (at start, after a reset).
    void settle();
    // The lines the rules play, as a mask of the input word.
    uint16_t playedLines() const;
    const std::vector<ProductRule>& rules() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;  // makes the delayed changes
};

}  // namespace board
