/*
 * Turns output changes of a board into input changes. The board's listener calls outputsChanged on
 * the thread that changed the outputs; it compares the driven lines with those last seen and, for
 * each rule whose output moved, sets the input at once or queues a Pending. The player's own
 * thread sleeps in run until the earliest of these is due, then applies it. Both threads share
 * State and work under its mutex, which is held while the board's methods are called; this relies
 * on the board calling its listener without its own lock.
 */
#include "board/product_rules.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 16;

uint16_t bit(int line) {
    return static_cast<uint16_t>(1u << line);
}

// Takes the input's name for output lines too, so the message identifies the rule, not the signal.
void checkLine(int line, const std::string& name) {
    if (line < 0 || line >= kLines) {
        throw std::invalid_argument("rule for " + name + ": line " + std::to_string(line) +
                                    " is outside 0 to 15");
    }
}

}  // namespace

// Shared with the board's output listener, so a serving thread still in
// the listener when the player goes finds it stopped rather than freed.
struct ProductPlayer::State {
    struct Pending {
        Clock::time_point due;
        // An index into rules, which is const, so it stays valid.
        size_t rule;
        bool level;
    };

    State(VirtualBoard& b, std::vector<ProductRule> r, std::function<void(const RuleChange&)> c)
        : board(b), rules(std::move(r)), changed(std::move(c)) {}

    VirtualBoard& board;
    // Const for the whole life: RuleChange hands out pointers into it, and playedLines and rules
    // read it without the lock.
    const std::vector<ProductRule> rules;
    const std::function<void(const RuleChange&)> changed;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    uint16_t driven = 0;  // the driven output lines when last looked at
    // Unordered, with at most one entry for each rule.
    std::vector<Pending> pending;

    // Each flag flips the level once. With output 3 active low, driven 0x0008 gives raw 1 and
    // logical 0; with invert as well, the result is 1.
    bool levelOf(const ProductRule& rule, uint16_t drivenNow) const {
        if (!rule.follows) return rule.level;
        const bool raw = (drivenNow & bit(rule.output)) != 0;
        return (raw != rule.outputActiveLow) != rule.invert;
    }

    // Sets the rule's line to `level`; reports it when the line changed.
    void applyLocked(const ProductRule& rule, bool level, bool report) {
        const uint16_t mask = bit(rule.input);
        // From logical level to bit: level 1 on an active-low input clears its bit.
        const bool raw = level != rule.inputActiveLow;
        const bool before = (board.input() & mask) != 0;
        board.setInputLines(mask, raw ? mask : 0);
        if (report && before != raw && changed) {
            changed(RuleChange{&rule, level, board.input(), Clock::now()});
        }
    }

    void outputsChanged() {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped) return;
        const uint16_t now = static_cast<uint16_t>(board.output() & board.outputEnable());
        const uint16_t moved = static_cast<uint16_t>(now ^ driven);
        driven = now;
        // A packet that repeats the same outputs ends here, so pending changes keep their due
        // times.
        if (moved == 0) return;
        const Clock::time_point at = Clock::now();
        bool scheduled = false;
        for (size_t i = 0; i < rules.size(); ++i) {
            const ProductRule& rule = rules[i];
            if (!rule.follows || (moved & bit(rule.output)) == 0) continue;
            const bool level = levelOf(rule, now);
            const auto delay = level ? rule.rise : rule.fall;
            // The product answers only an output that stays: a change not
            // yet made is dropped.
            const Clock::time_point due = at + delay;
            pending.erase(std::remove_if(pending.begin(), pending.end(),
                                         [&](const Pending& p) { return p.rule == i; }),
                          pending.end());
            if (delay.count() <= 0) {
                applyLocked(rule, level, true);
            } else {
                pending.push_back({due, i, level});
                scheduled = true;
            }
        }
        // The new change may be due before the one the thread is sleeping for.
        if (scheduled) wake.notify_all();
    }

    void settleLocked() {
        pending.clear();
        // Brought up to date so that the next output change is compared with the state settled
        // here.
        driven = static_cast<uint16_t>(board.output() & board.outputEnable());
        for (const ProductRule& rule : rules) applyLocked(rule, levelOf(rule, driven), false);
    }

    // Both waits release the mutex, so pending may be different afterwards; each wake starts over
    // and looks for the earliest change again.
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopped) {
            if (pending.empty()) {
                wake.wait(lock);
                continue;
            }
            auto first =
                std::min_element(pending.begin(), pending.end(),
                                 [](const Pending& a, const Pending& b) { return a.due < b.due; });
            if (first->due > Clock::now()) {
                wake.wait_until(lock, first->due);
                continue;
            }
            // Copied because the erase invalidates the iterator.
            const Pending due = *first;
            pending.erase(first);
            applyLocked(rules[due.rule], due.level, true);
        }
    }
};

ProductPlayer::ProductPlayer(VirtualBoard& board, std::vector<ProductRule> rules,
                             std::function<void(const RuleChange&)> changed) {
    // All rules are checked before the board is touched, so a throw leaves its wiring and inputs
    // as they were.
    uint16_t played = 0;
    for (const ProductRule& rule : rules) {
        checkLine(rule.input, rule.inputName);
        // A rule that holds a level has no use for its output line, so that number is not checked.
        if (rule.follows) checkLine(rule.output, rule.inputName);
        if (played & bit(rule.input)) {
            throw std::invalid_argument("two rules play input line " + std::to_string(rule.input));
        }
        played |= bit(rule.input);
    }
    state_ = std::make_shared<State>(board, std::move(rules), std::move(changed));
    // Must come before settling: under loopback the input word follows the outputs, not the lines
    // set here.
    board.setWiring(Wiring::Manual);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->settleLocked();
    }
    // Weak, so the listener stored in the board does not keep State alive; lock() holds it for the
    // length of one call.
    std::weak_ptr<State> weak = state_;
    board.setOutputListener([weak] {
        if (auto state = weak.lock()) state->outputsChanged();
    });
    thread_ = std::thread([state = state_] { state->run(); });
}

ProductPlayer::~ProductPlayer() {
    // No new listener calls first, then stop the thread. State keeps a plain reference to the
    // board, so the board must outlive the player.
    state_->board.setOutputListener({});
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Set under the mutex, so run cannot test the flag and then miss the wake-up before it
        // waits. Changes still pending are never made.
        state_->stopped = true;
    }
    state_->wake.notify_all();
    thread_.join();
}

void ProductPlayer::settle() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->settleLocked();
}

// Rules on inputs 0 and 5 give 0x0021.
uint16_t ProductPlayer::playedLines() const {
    uint16_t mask = 0;
    for (const ProductRule& rule : state_->rules) mask |= bit(rule.input);
    return mask;
}

const std::vector<ProductRule>& ProductPlayer::rules() const {
    return state_->rules;
}

}  // namespace board
