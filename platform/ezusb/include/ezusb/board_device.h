// What a board server implements: the board's three operations, each
// returning kErrorSuccess or the Win32 error its request fails with. One
// decoder turns the driver's requests into these calls, so every server
// answers malformed and unknown requests alike.
#pragma once

#include <cstdint>
#include <vector>

#include "ezusb/protocol.h"
#include "ezusb/server.h"

namespace ezusb {

class BoardDevice {
  public:
    virtual ~BoardDevice() = default;

    // At most `length` bytes from `pipe` into *bytes.
    virtual uint32_t bulkRead(uint32_t pipe, uint32_t length, std::vector<uint8_t>* bytes) = 0;
    // `bytes` to `pipe`; *sent gets the count the caller is told.
    virtual uint32_t bulkWrite(uint32_t pipe, const std::vector<uint8_t>& bytes,
                               uint32_t* sent) = 0;
    // At most `length` bytes of string descriptor `index` in `language`.
    virtual uint32_t stringDescriptor(uint8_t index, uint16_t language, uint32_t length,
                                      std::vector<uint8_t>* bytes) = 0;

    // A request refused before any operation ran: an unknown code (error 1),
    // an input record too short or a write whose data is not its buffer (87).
    virtual void refused(const Request& request, uint32_t error);

    // False from when its server starts to stop (unplugged, shut down) until
    // it serves again: an operation waiting on something of its own (a
    // stall) ends at once, so the server's threads can be joined.
    virtual void setServed(bool served);
};

// Checks the request's code, input record and lengths, answers error 1 for
// an unknown code and 87 for a record or length that does not fit, and
// otherwise calls the device's operation, which reads into answer->data.
// `answer` comes as a default Answer (its data may keep room).
void answerRequest(BoardDevice& device, const Request& request, Answer* answer);
// The same into a new Answer.
Answer answerRequest(BoardDevice& device, const Request& request);

}  // namespace ezusb
