// One request a board received, decoded once from its record: the value
// that both the console's line and the control mode's event render.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/request_record.h"

namespace sim {

struct DecodedRequest {
    enum class Kind { Read, Write, String, Claim, Other };

    std::chrono::steady_clock::time_point time;
    Kind kind = Kind::Other;
    uint32_t code = 0;  // the I/O control code
    uint32_t pipe = 0;  // read, write
    // Read: what the status packet sent held, as far as it went (answered
    // reads only); write: the words of a whole command packet received.
    std::optional<uint8_t> id;
    std::optional<uint16_t> input;
    std::optional<uint16_t> output;
    std::optional<uint16_t> enable;
    // String: the descriptor asked for, and of an answer its length byte.
    uint8_t index = 0;
    uint16_t language = 0;
    std::optional<unsigned> length;
    // String, a whole descriptor answered: the text of index 1 and up (a
    // unit outside printable ASCII as '?'), the language ids of index 0.
    std::optional<std::string> text;
    std::optional<std::vector<uint16_t>> languages;
    // Claim: its record, and of an answer the state (EZUSB_CLAIM_STATE_*).
    uint32_t claimFlags = 0;
    uint32_t leaseMs = 0;
    uint32_t keepMs = 0;
    uint16_t safeOutput = 0;
    uint16_t safeEnable = 0;
    uint32_t waitMs = 0;
    std::optional<uint32_t> claimState;
    size_t inLen = 0;
    uint32_t outLen = 0;
    size_t bytes = 0;  // received (write) or sent (read, string)
    bool ok = false;
    uint32_t error = 0;  // the Win32 error of a failed answer; 0 when dropped unanswered
};

DecodedRequest decodeRequest(const board::LoggedRequest& request);

}  // namespace sim
