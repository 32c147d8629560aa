/*
 * Parses a trigger, tests port states against it and keeps the recent states from before it fires.
 * Pretrigger::add takes the states in time order and drops what the window no longer needs. The
 * window's start and changes are then worked out from what is left, so at least one state must
 * have been added before they are asked for.
 */
#include "trigger.h"

#include <algorithm>

#include "qm/numbers.h"

namespace qmcli {

Trigger parseTrigger(const std::string& text) {
    const size_t colon = text.find(':');
    const auto line = qm::parseUnsigned(text.substr(0, colon), 10, 15);
    if (colon == std::string::npos || !line) {
        throw UsageError("trigger '" + text +
                         "': LINE:CONDITION, a line 0 to 15 and rising, falling, high or low");
    }
    Trigger t;
    t.line = static_cast<int>(*line);
    t.condition = parseCondition(
        text.substr(colon + 1), "trigger condition",
        {Condition::kRising, Condition::kFalling, Condition::kHigh, Condition::kLow});
    return t;
}

std::string triggerText(const Trigger& t) {
    return "line " + std::to_string(t.line) + " " + conditionName(t.condition);
}

bool fires(const Trigger& t, const PortState* before, const PortState& now) {
    const bool high = (now.input >> t.line & 1) != 0;
    switch (t.condition) {
        case Condition::kHigh:
            return high;
        case Condition::kLow:
            return !high;
        case Condition::kRising:
            // An edge needs two states, so a line already high at the first read does not count as
            // rising.
            return before != nullptr && high && (before->input >> t.line & 1) == 0;
        case Condition::kFalling:
            return before != nullptr && !high && (before->input >> t.line & 1) != 0;
        case Condition::kBoth:
            break;
    }
    return false;
}

void Pretrigger::add(uint64_t timeNs, const PortState& state) {
    // Only a state that differs from the last one is stored, so a steady port does not grow the
    // queue.
    if (kept_.empty() || kept_.back().state != state) {
        kept_.push_back({timeNs, state});
    }
    // The first kept state is the one in force when the window opens.
    while (kept_.size() >= 2 && timeNs >= keepNs_ && kept_[1].timeNs <= timeNs - keepNs_) {
        // With 100 ns to keep and states at 0, 50 and 200, adding the last drops the one at 0,
        // because the one at 50 was in force at 100.
        kept_.pop_front();
    }
}

uint64_t Pretrigger::windowStart(uint64_t triggerNs) const {
    const uint64_t wanted = triggerNs >= keepNs_ ? triggerNs - keepNs_ : 0;
    // When less than the wanted time was observed, the window starts at the first kept state
    // instead.
    return std::max(kept_.front().timeNs, wanted);
}

std::vector<Change> Pretrigger::changesAfterStart(uint64_t triggerNs) const {
    const uint64_t start = windowStart(triggerNs);
    std::vector<Change> changes;
    for (size_t i = 1; i < kept_.size(); ++i) {
        // add has left no later state before `start`, provided triggerNs is the time last added,
        // so the unsigned subtraction does not wrap.
        changes.push_back(
            {std::chrono::microseconds((kept_[i].timeNs - start) / 1000), kept_[i].state});
    }
    return changes;
}

}  // namespace qmcli
