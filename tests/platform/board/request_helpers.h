// Small builders for requests as the driver stand-in frames them.
#pragma once

#include <cstdint>
#include <vector>

#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "ezusb/server.h"
#include "packets/quillmar_packets.h"

namespace board_test {

inline std::vector<uint8_t> pipeRecord(uint32_t pipe) {
    std::vector<uint8_t> record(4);
    ezusb::putU32(record.data(), pipe);
    return record;
}

// The record starts as zeros, so bytes outside the index and language fields stay 0. The default
// language is the 0x001B that the rendered string requests show.
inline std::vector<uint8_t> stringRecord(uint8_t index, uint16_t language = 0x001B) {
    std::vector<uint8_t> record(4, 0);
    record[EZUSB_STRING_REQUEST_INDEX] = index;
    qmwire::putWord(&record[EZUSB_STRING_REQUEST_LANGUAGE], language);
    return record;
}

// `outLen` is how many bytes the caller asks for. The default takes a whole 64-byte packet; less
// gives a short read.
inline ezusb::Request bulkRead(uint32_t outLen = 64, uint32_t pipe = qmwire::kStatusPipe) {
    ezusb::Request request;
    request.code = EZUSB_IOCTL_BULK_READ;
    request.input = pipeRecord(pipe);
    request.outLen = outLen;
    return request;
}

// A full-size packet in which everything but the two words is zero.
inline std::vector<uint8_t> commandPacket(uint16_t output, uint16_t enable) {
    std::vector<uint8_t> packet(qmwire::kPacketSize, 0);
    qmwire::putWord(&packet[qmwire::command::kOutput], output);
    qmwire::putWord(&packet[qmwire::command::kOutputEnable], enable);
    return packet;
}

inline ezusb::Request bulkWrite(std::vector<uint8_t> packet, uint32_t pipe = qmwire::kCommandPipe) {
    ezusb::Request request;
    request.code = EZUSB_IOCTL_BULK_WRITE;
    request.input = pipeRecord(pipe);
    // The size must be read before the packet is moved from on the next line, or the request would
    // no longer state its length. A packet of the wrong size is passed on as it is, for tests of
    // short writes.
    request.outLen = static_cast<uint32_t>(packet.size());
    request.data = std::move(packet);
    return request;
}

// Two numbers select this form, a byte vector the one above; a plain number does not turn into a
// vector by itself.
inline ezusb::Request bulkWrite(uint16_t output, uint16_t enable) {
    return bulkWrite(commandPacket(output, enable));
}

inline ezusb::Request getString(uint8_t index, uint32_t outLen) {
    ezusb::Request request;
    request.code = EZUSB_IOCTL_GET_STRING_DESCRIPTOR;
    request.input = stringRecord(index);
    request.outLen = outLen;
    return request;
}

}  // namespace board_test
