// record --trigger LINE:CONDITION and --pretrigger: when a recording
// starts, and the changes kept from before it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "arguments.h"
#include "recording.h"

namespace qmcli {

struct Trigger {
    int line = 0;
    Condition condition = Condition::kRising;  // rising, falling, high or low
};

// "2:rising", "15:low".
Trigger parseTrigger(const std::string& text);

// "line 2 rising".
std::string triggerText(const Trigger& trigger);

// Whether `now` fires the trigger; `before` is the state read before it,
// null for the first read (which only a level fires).
bool fires(const Trigger& trigger, const PortState* before, const PortState& now);

// The states read before the trigger, the changes of the last `keepNs`
// kept.
class Pretrigger {
  public:
    explicit Pretrigger(uint64_t keepNs) : keepNs_(keepNs) {}

    // Every state read, at CLOCK_MONOTONIC `timeNs`, in order.
    void add(uint64_t timeNs, const PortState& state);

    // At the trigger, read at `triggerNs` (the last state added): the start
    // of the window (the recording's time 0), the state then, and the
    // changes after it (times from the window's start).
    uint64_t windowStart(uint64_t triggerNs) const;
    PortState stateAtStart() const { return kept_.front().state; }
    std::vector<Change> changesAfterStart(uint64_t triggerNs) const;

  private:
    struct Kept {
        uint64_t timeNs;
        PortState state;
    };
    uint64_t keepNs_;
    std::deque<Kept> kept_;  // the first is the state at the window's start
};

}  // namespace qmcli
