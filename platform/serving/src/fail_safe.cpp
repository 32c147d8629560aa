/*
 * Switches a board's outputs off once its last client has gone, and returns the text that tells
 * what happened. It reads a status packet first and writes only when the outputs are enabled. The
 * text is empty when they were already off.
 */
#include "serving/fail_safe.h"

#include <vector>

#include "packets/quillmar_packets.h"
#include "serving/error_text.h"

namespace serving {

namespace {

std::string failed(const char* what, uint32_t error) {
    return std::string("last client gone, ") + what + ": error " + std::to_string(error) + " (" +
           win32ErrorText(error) + ")";
}

}  // namespace

std::string disableOutputs(ezusb::BoardDevice& board) {
    std::vector<uint8_t> status;
    uint32_t error = board.bulkRead(qmwire::kStatusPipe, qmwire::kPacketSize, &status);
    if (error != ezusb::kErrorSuccess) return failed("cannot read the outputs", error);
    // A short packet is turned away before its words are read, since getWord could reach past its
    // end.
    if (status.size() < qmwire::kPacketSize) {
        return "last client gone, cannot read the outputs: a status packet of " +
               std::to_string(status.size()) + " bytes";
    }
    if (qmwire::getWord(&status[qmwire::status::kOutputEnable]) == 0) return "";

    // The enable first, so no line is driven with a changing word.
    std::vector<uint8_t> packet(qmwire::kPacketSize, 0);
    // The first packet repeats the present output word and leaves the other bytes zero; the second
    // clears the word too.
    qmwire::putWord(&packet[qmwire::command::kOutput],
                    qmwire::getWord(&status[qmwire::status::kOutput]));
    uint32_t sent = 0;
    error = board.bulkWrite(qmwire::kCommandPipe, packet, &sent);
    if (error == ezusb::kErrorSuccess) {
        qmwire::putWord(&packet[qmwire::command::kOutput], 0);
        error = board.bulkWrite(qmwire::kCommandPipe, packet, &sent);
    }
    if (error != ezusb::kErrorSuccess) return failed("cannot disable the outputs", error);
    return "last client gone, outputs disabled";
}

}  // namespace serving
