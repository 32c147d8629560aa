#include "board_requests.h"

#include <algorithm>
#include <cstdio>

#include "ezusb/client.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "usb_errors.h"

namespace usbd {

namespace {

// Input records of the three requests.
constexpr size_t kPipeRecordSize = 4;
namespace string_request {
constexpr size_t kIndex = 0;
constexpr size_t kLanguage = 2;
constexpr size_t kSize = 4;
}  // namespace string_request

ezusb::Answer failure(uint32_t error, std::string* line) {
    ezusb::Answer answer;
    answer.error = error;
    *line += "failed, error " + std::to_string(error) + " (" + win32ErrorText(error) + ")";
    return answer;
}

std::string codeText(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", code);
    return text;
}

const char* direction(const Pipe& pipe) {
    return pipe.in() ? "IN" : "OUT";
}

}  // namespace

BoardRequests::BoardRequests(UsbBoard& board, std::string name, Log* log)
    : board_(board), name_(std::move(name)), log_(log) {}

ezusb::Answer BoardRequests::operator()(const ezusb::Request& request) {
    std::string line = name_ + ": ";
    ezusb::Answer answer;
    switch (request.code) {
        case EZUSB_IOCTL_BULK_READ:
            answer = bulkRead(request, &line);
            break;
        case EZUSB_IOCTL_BULK_WRITE:
            answer = bulkWrite(request, &line);
            break;
        case EZUSB_IOCTL_GET_STRING_DESCRIPTOR:
            answer = stringDescriptor(request, &line);
            break;
        default:
            line += "request " + codeText(request.code) + ": ";
            answer = failure(ezusb::kErrorInvalidFunction, &line);
            break;
    }
    if (log_ != nullptr) log_->line(line);
    return answer;
}

const Pipe* BoardRequests::pipeFor(const ezusb::Request& request, bool in,
                                   std::string* line) const {
    if (request.input.size() < kPipeRecordSize) {
        *line += std::to_string(request.input.size()) + "-byte pipe record: ";
        return nullptr;
    }
    const uint32_t number = ezusb::getU32(request.input.data());
    *line += "pipe " + std::to_string(number);
    const std::vector<Pipe>& pipes = board_.pipes();
    if (number >= pipes.size()) {
        *line += " (the interface has " + std::to_string(pipes.size()) + "): ";
        return nullptr;
    }
    const Pipe& pipe = pipes[number];
    *line += " (endpoint " + hex8(pipe.endpoint) + ")";
    if (pipe.in() != in) {
        *line += std::string(" is ") + direction(pipe) + ": ";
        return nullptr;
    }
    if (pipe.type != LIBUSB_TRANSFER_TYPE_BULK && pipe.type != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        *line += " is neither bulk nor interrupt: ";
        return nullptr;
    }
    return &pipe;
}

ezusb::Answer BoardRequests::bulkRead(const ezusb::Request& request, std::string* line) {
    *line += "read ";
    const Pipe* pipe = pipeFor(request, true, line);
    if (pipe == nullptr) return failure(ezusb::kErrorInvalidParameter, line);
    *line += ", " + std::to_string(request.outLen) + " bytes asked: ";

    std::vector<uint8_t> data(request.outLen);
    const Transfer done = board_.transfer(*pipe, data.data(), data.size());
    if (done.status != 0) return failure(win32Error(done.status), line);
    data.resize(done.length);
    *line += std::to_string(done.length) + " bytes " + hexBytes(data.data(), data.size());
    ezusb::Answer answer;
    answer.ok = true;
    answer.data = std::move(data);
    return answer;
}

ezusb::Answer BoardRequests::bulkWrite(const ezusb::Request& request, std::string* line) {
    *line += "write ";
    const Pipe* pipe = pipeFor(request, false, line);
    if (pipe == nullptr) return failure(ezusb::kErrorInvalidParameter, line);
    *line += ", " + std::to_string(request.data.size()) + " bytes " +
             hexBytes(request.data.data(), request.data.size()) + ": ";

    // The transfer may write into its buffer only for IN; keep ours apart anyway.
    std::vector<uint8_t> data = request.data;
    const Transfer done = board_.transfer(*pipe, data.data(), data.size());
    if (done.status != 0) return failure(win32Error(done.status), line);
    *line += "ok, " + std::to_string(done.length) + " sent";
    ezusb::Answer answer;
    answer.ok = true;
    answer.bytes = static_cast<uint32_t>(done.length);
    return answer;
}

ezusb::Answer BoardRequests::stringDescriptor(const ezusb::Request& request, std::string* line) {
    *line += "string ";
    if (request.input.size() < string_request::kSize) {
        *line += std::to_string(request.input.size()) + "-byte request record: ";
        return failure(ezusb::kErrorInvalidParameter, line);
    }
    const uint8_t index = request.input[string_request::kIndex];
    const uint16_t language =
        static_cast<uint16_t>(request.input[string_request::kLanguage] |
                              (request.input[string_request::kLanguage + 1] << 8));
    *line += std::to_string(index) + " language " + hex16(language) + ", " +
             std::to_string(request.outLen) + " bytes asked: ";

    std::vector<uint8_t> data(kStringAsk);
    const Transfer done = board_.stringDescriptor(index, language, data.data(), data.size());
    // A board stalls GET_DESCRIPTOR for a string it does not have.
    if (done.status == LIBUSB_ERROR_PIPE) return failure(ezusb::kErrorInvalidParameter, line);
    if (done.status != 0) return failure(win32Error(done.status), line);
    data.resize(std::min<size_t>(done.length, request.outLen));
    *line += std::to_string(data.size()) + " bytes " + hexBytes(data.data(), data.size());
    ezusb::Answer answer;
    answer.ok = true;
    answer.data = std::move(data);
    return answer;
}

}  // namespace usbd
