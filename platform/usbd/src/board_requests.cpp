/*
 * Carries out bulk reads, bulk writes and string descriptor requests as USB transfers, and returns
 * Win32 error numbers. A bulk operation first has pipeFor check its pipe; each operation then
 * begins a log line, runs the transfer and ends the line with the outcome. Failures leave through
 * `failed`, which logs and hands back the number in one step. The name is the one member that
 * changes after construction, and it has a lock of its own.
 */
#include "board_requests.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "qm/hex.h"
#include "serving/error_text.h"
#include "usb_errors.h"

namespace usbd {

namespace {

std::string codeText(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", code);
    return text;
}

const char* direction(const Pipe& pipe) {
    return pipe.in() ? "IN" : "OUT";
}

// How log lines name pipe `number`.
std::string pipeText(uint32_t number, const Pipe& pipe) {
    return "pipe " + std::to_string(number) + " (endpoint " + qm::hex8(pipe.endpoint) + ")";
}

}  // namespace

BoardRequests::BoardRequests(UsbBoard& board, std::string name, serving::Log* log)
    : board_(board), name_(std::move(name)), log_(log) {}

void BoardRequests::setName(std::string name) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    name_ = std::move(name);
}

// The name is copied under its lock and the line is written after the lock is released, so a slow
// log does not hold up setName.
void BoardRequests::log(const std::string& line) {
    if (log_ == nullptr) return;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(nameMutex_);
        name = name_;
    }
    log_->line(name + ": " + line);
}

// `line` arrives with its closing ": ". Reading pipe 9 of an interface with 6 pipes logs "read
// pipe 9 (the interface has 6): failed, error 87 (invalid parameter)".
uint32_t BoardRequests::failed(uint32_t error, std::string line) {
    line += "failed, error " + std::to_string(error) + " (" + serving::win32ErrorText(error) + ")";
    log(line);
    return error;
}

void BoardRequests::refused(const ezusb::Request& request, uint32_t error) {
    const std::string record = std::to_string(request.input.size());
    switch (request.code) {
        case EZUSB_IOCTL_BULK_READ:
            failed(error, "read " + record + "-byte pipe record: ");
            break;
        case EZUSB_IOCTL_BULK_WRITE:
            // A pipe record below its full size is what the line names; when the record is whole,
            // the line gives the sizes of the data and of the output buffer instead.
            failed(error, request.input.size() < EZUSB_PIPE_RECORD_SIZE
                              ? "write " + record + "-byte pipe record: "
                              : "write " + std::to_string(request.data.size()) +
                                    " data bytes for a " + std::to_string(request.outLen) +
                                    "-byte buffer: ");
            break;
        case EZUSB_IOCTL_GET_STRING_DESCRIPTOR:
            failed(error, "string " + record + "-byte request record: ");
            break;
        default:
            failed(error, "request " + codeText(request.code) + ": ");
            break;
    }
}

// The number is an index into the board's pipe list, not an endpoint address: with 6 pipes, 5 is
// the last that passes. The result points into that list, so it is good only as long as the list
// stays unchanged.
qm::Result<const Pipe*> BoardRequests::pipeFor(uint32_t number, bool in) const {
    const std::vector<Pipe>& pipes = board_.pipes();
    if (number >= pipes.size()) {
        return qm::Error{"pipe " + std::to_string(number) + " (the interface has " +
                         std::to_string(pipes.size()) + ")"};
    }
    const Pipe& pipe = pipes[number];
    if (pipe.in() != in) {
        return qm::Error{pipeText(number, pipe) + " is " + direction(pipe)};
    }
    if (pipe.type != LIBUSB_TRANSFER_TYPE_BULK && pipe.type != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        return qm::Error{pipeText(number, pipe) + " is neither bulk nor interrupt"};
    }
    return &pipe;
}

uint32_t BoardRequests::bulkRead(uint32_t number, uint32_t length, std::vector<uint8_t>* bytes) {
    const qm::Result<const Pipe*> pipe = pipeFor(number, true);
    if (!pipe) return failed(ezusb::kErrorInvalidParameter, "read " + pipe.error() + ": ");
    std::string line = "read " + pipeText(number, *pipe.value()) + ", " + std::to_string(length) +
                       " bytes asked: ";

    // The buffer takes the full length asked for and afterwards shrinks to what came, so a short
    // read counts as a success. After a failure it is emptied, so that the caller does not take
    // filler for data.
    bytes->resize(length);
    const Transfer done = board_.transfer(*pipe.value(), bytes->data(), bytes->size());
    if (done.status != 0) {
        bytes->clear();
        return failed(win32Error(done.status), line);
    }
    bytes->resize(done.length);
    log(line + std::to_string(done.length) + " bytes " +
        qm::hexBytes(bytes->data(), bytes->size()));
    return ezusb::kErrorSuccess;
}

uint32_t BoardRequests::bulkWrite(uint32_t number, const std::vector<uint8_t>& bytes,
                                  uint32_t* sent) {
    const qm::Result<const Pipe*> pipe = pipeFor(number, false);
    if (!pipe) return failed(ezusb::kErrorInvalidParameter, "write " + pipe.error() + ": ");
    // Put together before the transfer, so that a failure line shows the bytes too.
    const std::string line = "write " + pipeText(number, *pipe.value()) + ", " +
                             std::to_string(bytes.size()) + " bytes " +
                             qm::hexBytes(bytes.data(), bytes.size()) + ": ";

    // The transfer may write into its buffer only for IN; keep ours apart anyway.
    std::vector<uint8_t> data = bytes;
    const Transfer done = board_.transfer(*pipe.value(), data.data(), data.size());
    // A failure returns before `sent` is set, so the caller's value stays as it was.
    if (done.status != 0) return failed(win32Error(done.status), line);
    log(line + "ok, " + std::to_string(done.length) + " sent");
    *sent = static_cast<uint32_t>(done.length);
    return ezusb::kErrorSuccess;
}

uint32_t BoardRequests::stringDescriptor(uint8_t index, uint16_t language, uint32_t length,
                                         std::vector<uint8_t>* bytes) {
    std::string line = "string " + std::to_string(index) + " language " + qm::hex16(language) +
                       ", " + std::to_string(length) + " bytes asked: ";
    bytes->resize(kStringAsk);
    const Transfer done = board_.stringDescriptor(index, language, bytes->data(), bytes->size());
    if (done.status != 0) {
        bytes->clear();
        // A board stalls GET_DESCRIPTOR for a string it does not have.
        return failed(done.status == LIBUSB_ERROR_PIPE ? ezusb::kErrorInvalidParameter
                                                       : win32Error(done.status),
                      line);
    }
    // The shorter of the two lengths wins, and a cut is still a success: an 18-byte descriptor
    // gives 4 bytes to a caller asking for 4, and 18 to one asking for 64.
    bytes->resize(std::min<size_t>(done.length, length));
    log(line + std::to_string(bytes->size()) + " bytes " +
        qm::hexBytes(bytes->data(), bytes->size()));
    return ezusb::kErrorSuccess;
}

}  // namespace usbd
