// The one decoder of board requests, shared by every board server.
#include "ezusb/board_device.h"
#include "ezusb/ioctl.h"
#include "qm/hot.h"

namespace ezusb {

namespace {

// Data is cleared because an operation may have put bytes there before it failed.
QM_HOT void fail(Answer* answer, uint32_t error) {
    answer->ok = false;
    answer->error = error;
    answer->data.clear();
}

// For requests turned down before any operation of the device runs; the device is told first, then
// the answer is filled. An operation's own error goes through fail() alone.
void refuse(BoardDevice& device, const Request& request, uint32_t error, Answer* answer) {
    device.refused(request, error);
    fail(answer, error);
}

// The operation has read into answer->data.
QM_HOT void withData(uint32_t error, Answer* answer) {
    if (error != kErrorSuccess) return fail(answer, error);
    answer->ok = true;
    // The device only fills data; the count is taken from its size.
    answer->bytes = static_cast<uint32_t>(answer->data.size());
}

}  // namespace

void BoardDevice::refused(const Request&, uint32_t) {}

void BoardDevice::setServed(bool) {}

QM_HOT void answerRequest(BoardDevice& device, const Request& request, Answer* answer) {
    const uint32_t code = request.code;
    if (code != EZUSB_IOCTL_BULK_READ && code != EZUSB_IOCTL_BULK_WRITE &&
        code != EZUSB_IOCTL_GET_STRING_DESCRIPTOR) {
        return refuse(device, request, kErrorInvalidFunction, answer);
    }
    static_assert(EZUSB_PIPE_RECORD_SIZE == EZUSB_STRING_REQUEST_SIZE, "one record size");
    // Must come before any byte of input is read below. Only a short record is refused; bytes past
    // the record are ignored.
    if (request.input.size() < EZUSB_PIPE_RECORD_SIZE) {
        return refuse(device, request, kErrorInvalidParameter, answer);
    }
    const uint8_t* input = request.input.data();

    if (code == EZUSB_IOCTL_GET_STRING_DESCRIPTOR) {
        // Low byte first: 0x09 then 0x04 gives language 0x0409.
        const uint16_t language = static_cast<uint16_t>(
            input[EZUSB_STRING_REQUEST_LANGUAGE] | (input[EZUSB_STRING_REQUEST_LANGUAGE + 1] << 8));
        const uint32_t error = device.stringDescriptor(input[EZUSB_STRING_REQUEST_INDEX], language,
                                                       request.outLen, &answer->data);
        return withData(error, answer);
    }

    const uint32_t pipe = getU32(input);
    if (code == EZUSB_IOCTL_BULK_READ) {
        return withData(device.bulkRead(pipe, request.outLen, &answer->data), answer);
    }

    // The data is the caller's output buffer, so the two sizes agree on the wire.
    if (request.data.size() != request.outLen) {
        return refuse(device, request, kErrorInvalidParameter, answer);
    }
    uint32_t sent = 0;
    const uint32_t error = device.bulkWrite(pipe, request.data, &sent);
    // A failed write reports no count: sent is dropped even if the device has set it.
    if (error != kErrorSuccess) return fail(answer, error);
    answer->ok = true;
    // The count the device reports, not the size of the data.
    answer->bytes = sent;
}

Answer answerRequest(BoardDevice& device, const Request& request) {
    Answer answer;
    answerRequest(device, request, &answer);
    return answer;
}

}  // namespace ezusb
