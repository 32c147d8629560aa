/*
 * Builds one line of text for a logged request or for a board's state. describeRequest writes the
 * board prefix and hands reads, writes and string requests to a helper that words their bytes;
 * other codes, and inputs shorter than a pipe record, get a generic line with code and sizes. The
 * helpers work straight on the raw bytes, so each tests a length before it reads a field.
 * describeBoard stands apart and asks the board for its current values.
 */
#include "format.h"

#include <cstdio>

#include "ezusb/ioctl.h"
#include "packets/quillmar_packets.h"
#include "packets/string_descriptor.h"
#include "qm/hex.h"

namespace sim {

using qm::hex16;
using qm::hex8;

namespace {

std::string failed(const board::LoggedRequest& request) {
    return "failed, error " + std::to_string(request.error);
}

// Does not check the range: the caller must know that offset + 2 bytes are present.
std::string word(const std::vector<uint8_t>& bytes, size_t offset) {
    return hex16(qmwire::getWord(&bytes[offset]));
}

// Appends fields as far as the packet goes, then notes the size if it is not a whole packet. A
// successful but empty answer to 64 bytes asked on pipe 1 reads "read pipe 1: (0 of 64 bytes)".
std::string describeRead(const board::LoggedRequest& request) {
    std::string line = "read pipe " + std::to_string(request.pipe) + ": ";
    if (!request.ok) {
        return line + failed(request);
    }
    const std::vector<uint8_t>& b = request.bytes;
    if (b.size() > qmwire::status::kId) {
        line += "id " + hex8(b[qmwire::status::kId]);
    }
    // The + 2 covers both bytes of the word, as word() needs.
    if (b.size() >= qmwire::status::kInput + 2) {
        line += " input " + word(b, qmwire::status::kInput);
    }
    if (b.size() >= qmwire::status::kOutput + 2) {
        line += " output " + word(b, qmwire::status::kOutput);
    }
    if (b.size() >= qmwire::status::kOutputEnable + 2) {
        line += " enable " + word(b, qmwire::status::kOutputEnable);
    }
    if (b.size() != qmwire::kPacketSize) {
        // An empty packet has added no field, and the line already ends in a space, so no second
        // one is put in.
        line += (b.empty() ? "" : " ") + std::string("(") + std::to_string(b.size()) + " of " +
                std::to_string(request.outLen) + " bytes)";
    }
    return line;
}

std::string describeWrite(const board::LoggedRequest& request) {
    std::string line = "write pipe " + std::to_string(request.pipe) + ": ";
    const std::vector<uint8_t>& b = request.bytes;
    // The words are read only from a packet of exactly the full size; any other size is given as a
    // count.
    if (b.size() == qmwire::kPacketSize) {
        line += "output " + word(b, qmwire::command::kOutput) + " enable " +
                word(b, qmwire::command::kOutputEnable);
    } else {
        line += std::to_string(b.size()) + " bytes";
    }
    // The error follows the contents instead of replacing them, as in "write pipe 2: 0 bytes,
    // failed, error 31".
    return request.ok ? line : line + ", " + failed(request);
}

// Vendor and product text; the language list as ids.
std::string descriptorText(unsigned index, const std::vector<uint8_t>& b) {
    std::string text;
    for (size_t i = qmwire::string_descriptor::kText; i + 1 < b.size(); i += 2) {
        unsigned unit = qmwire::getWord(&b[i]);
        // Index 0 holds language ids, not characters, so its units are printed as hex, with a
        // space before each but the first.
        if (index == 0) {
            text += (text.empty() ? "" : " ") + hex16(unit);
        } else {
            text += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
        }
    }
    return index == 0 ? "languages " + text : "\"" + text + "\"";
}

std::string describeString(const board::LoggedRequest& request) {
    const std::vector<uint8_t>& in = request.input;
    unsigned index = in[EZUSB_STRING_REQUEST_INDEX];
    std::string line = "string " + std::to_string(index) + " language " +
                       hex16(qmwire::getWord(&in[EZUSB_STRING_REQUEST_LANGUAGE])) + ", " +
                       std::to_string(request.outLen) + " bytes asked: ";
    if (!request.ok) {
        return line + failed(request);
    }
    const std::vector<uint8_t>& b = request.bytes;
    line += std::to_string(b.size()) + " bytes";
    // An empty answer has no length byte to read.
    if (b.empty()) {
        return line;
    }
    unsigned length = b[qmwire::string_descriptor::kLength];
    // The descriptor's own length byte says how long it is: 2 bytes received with a length byte of
    // 18 give "2 bytes of 18", and the text is left out because it is incomplete.
    if (b.size() < length) {
        return line + " of " + std::to_string(length);
    }
    return line + " " + descriptorText(index, b);
}

}  // namespace

std::string describeRequest(int number, const board::LoggedRequest& request) {
    std::string line = "board " + std::to_string(number) + ": ";
    bool recordOk = request.input.size() >= EZUSB_PIPE_RECORD_SIZE;
    if (request.code == EZUSB_IOCTL_BULK_READ && recordOk) {
        return line + describeRead(request);
    }
    if (request.code == EZUSB_IOCTL_BULK_WRITE && recordOk) {
        return line + describeWrite(request);
    }
    if (request.code == EZUSB_IOCTL_GET_STRING_DESCRIPTOR && recordOk) {
        return line + describeString(request);
    }
    char code[16];
    // Six digits is the least width, so 0x1234 prints as 0x001234; a full 32-bit code takes 10
    // characters and the terminator, which fits the 16.
    std::snprintf(code, sizeof code, "0x%06X", request.code);
    return line + "request " + code + ", " + std::to_string(request.input.size()) +
           " input bytes, " + std::to_string(request.outLen) +
           " bytes asked: " + (request.ok ? "ok" : failed(request));
}

std::string describeBoard(int number, board::VirtualBoard& board, bool plugged) {
    // Whether it is plugged comes from the caller, while the rest is read from the board. Any
    // wiring other than Loopback prints as manual.
    return "board " + std::to_string(number) + ": id " + hex8(board.id()) +
           (plugged ? " plugged" : " unplugged") + " output " + hex16(board.output()) + " enable " +
           hex16(board.outputEnable()) + " input " + hex16(board.input()) +
           (board.wiring() == board::Wiring::Loopback ? " loopback" : " manual");
}

}  // namespace sim
