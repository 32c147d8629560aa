// The one decoder of board requests, shared by every board server.
#include <utility>

#include "ezusb/board_device.h"
#include "ezusb/ioctl.h"

namespace ezusb {

namespace {

Answer failure(uint32_t error) {
    Answer answer;
    answer.error = error;
    return answer;
}

Answer refuse(BoardDevice& device, const Request& request, uint32_t error) {
    device.refused(request, error);
    return failure(error);
}

Answer withData(uint32_t error, std::vector<uint8_t> bytes) {
    if (error != kErrorSuccess) return failure(error);
    Answer answer;
    answer.ok = true;
    answer.bytes = static_cast<uint32_t>(bytes.size());
    answer.data = std::move(bytes);
    return answer;
}

}  // namespace

void BoardDevice::refused(const Request&, uint32_t) {}

Answer answerRequest(BoardDevice& device, const Request& request) {
    const uint32_t code = request.code;
    if (code != EZUSB_IOCTL_BULK_READ && code != EZUSB_IOCTL_BULK_WRITE &&
        code != EZUSB_IOCTL_GET_STRING_DESCRIPTOR) {
        return refuse(device, request, kErrorInvalidFunction);
    }
    static_assert(EZUSB_PIPE_RECORD_SIZE == EZUSB_STRING_REQUEST_SIZE, "one record size");
    if (request.input.size() < EZUSB_PIPE_RECORD_SIZE) {
        return refuse(device, request, kErrorInvalidParameter);
    }
    const uint8_t* input = request.input.data();

    if (code == EZUSB_IOCTL_GET_STRING_DESCRIPTOR) {
        const uint16_t language = static_cast<uint16_t>(
            input[EZUSB_STRING_REQUEST_LANGUAGE] | (input[EZUSB_STRING_REQUEST_LANGUAGE + 1] << 8));
        std::vector<uint8_t> bytes;
        const uint32_t error = device.stringDescriptor(input[EZUSB_STRING_REQUEST_INDEX], language,
                                                       request.outLen, &bytes);
        return withData(error, std::move(bytes));
    }

    const uint32_t pipe = getU32(input);
    if (code == EZUSB_IOCTL_BULK_READ) {
        std::vector<uint8_t> bytes;
        const uint32_t error = device.bulkRead(pipe, request.outLen, &bytes);
        return withData(error, std::move(bytes));
    }

    // The data is the caller's output buffer, so the two sizes agree on the wire.
    if (request.data.size() != request.outLen) {
        return refuse(device, request, kErrorInvalidParameter);
    }
    uint32_t sent = 0;
    const uint32_t error = device.bulkWrite(pipe, request.data, &sent);
    if (error != kErrorSuccess) return failure(error);
    Answer answer;
    answer.ok = true;
    answer.bytes = sent;
    return answer;
}

}  // namespace ezusb
