/*
 * Turns one logged request into a flat DecodedRequest. decodeRequest copies the fields common to
 * every request, then picks at most one decoder by control code and input size; a request that
 * matches none keeps the kind Other. The decoders fill in further fields and leave an optional
 * empty where the bytes do not reach it, so an empty optional means not known rather than zero.
 */
#include "decoded_request.h"

#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "packets/quillmar_packets.h"
#include "packets/string_descriptor.h"

namespace sim {

namespace {

using Kind = DecodedRequest::Kind;

// Checks that both bytes of the word are there: at offset 4 a 5-byte buffer gives nullopt, a
// 6-byte one the word.
std::optional<uint16_t> wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    if (bytes.size() < offset + 2) return std::nullopt;
    return qmwire::getWord(&bytes[offset]);
}

// Each field is tested by itself, so a short status packet still yields the fields it reaches.
void decodeRead(const board::LoggedRequest& r, DecodedRequest* d) {
    if (!r.ok) return;
    const std::vector<uint8_t>& b = r.bytes;
    if (b.size() > qmwire::status::kId) d->id = b[qmwire::status::kId];
    d->input = wordAt(b, qmwire::status::kInput);
    d->output = wordAt(b, qmwire::status::kOutput);
    d->enable = wordAt(b, qmwire::status::kOutputEnable);
}

// The ok flag is not consulted: a whole packet is decoded even when the write was answered with an
// error.
void decodeWrite(const board::LoggedRequest& r, DecodedRequest* d) {
    if (r.bytes.size() != qmwire::kPacketSize) return;
    d->output = wordAt(r.bytes, qmwire::command::kOutput);
    d->enable = wordAt(r.bytes, qmwire::command::kOutputEnable);
}

// Index and language come from the request, so they are set for failed requests too. The input is
// indexed unchecked; decodeRequest tests its size first.
void decodeString(const board::LoggedRequest& r, DecodedRequest* d) {
    d->index = r.input[EZUSB_STRING_REQUEST_INDEX];
    d->language = qmwire::getWord(&r.input[EZUSB_STRING_REQUEST_LANGUAGE]);
    const std::vector<uint8_t>& b = r.bytes;
    if (!r.ok || b.empty()) return;
    d->length = b[qmwire::string_descriptor::kLength];
    // A first short request for the length byte tells nothing of the text.
    if (b.size() < *d->length) return;
    std::vector<uint16_t> units;
    // The bound i + 1 keeps getWord inside the buffer and drops an odd last byte.
    for (size_t i = qmwire::string_descriptor::kText; i + 1 < b.size(); i += 2) {
        units.push_back(qmwire::getWord(&b[i]));
    }
    if (d->index == 0) {
        d->languages = std::move(units);
        return;
    }
    std::string text;
    for (uint16_t unit : units) {
        // 0x41 becomes 'A'; 0x00E9 and the control code 0x7F become '?'.
        text += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
    }
    d->text = std::move(text);
}

void decodeClaim(const board::LoggedRequest& r, DecodedRequest* d) {
    const uint8_t* in = r.input.data();
    d->claimFlags = ezusb::getU32(in + EZUSB_CLAIM_FLAGS);
    d->leaseMs = ezusb::getU32(in + EZUSB_CLAIM_LEASE_MS);
    d->keepMs = ezusb::getU32(in + EZUSB_CLAIM_KEEP_MS);
    d->safeOutput = qmwire::getWord(in + EZUSB_CLAIM_SAFE_OUTPUT);
    d->safeEnable = qmwire::getWord(in + EZUSB_CLAIM_SAFE_ENABLE);
    d->waitMs = ezusb::getU32(in + EZUSB_CLAIM_WAIT_MS);
    // The state exists only in a successful answer of full size; the request's own fields above
    // are set either way.
    if (r.ok && r.bytes.size() >= EZUSB_CLAIM_ANSWER_SIZE) {
        d->claimState = ezusb::getU32(&r.bytes[EZUSB_CLAIM_ANSWER_STATE]);
    }
}

}  // namespace

DecodedRequest decodeRequest(const board::LoggedRequest& r) {
    DecodedRequest d;
    d.time = r.time;
    d.code = r.code;
    d.pipe = r.pipe;
    d.inLen = r.input.size();
    d.outLen = r.outLen;
    d.bytes = r.bytes.size();
    d.ok = r.ok;
    d.error = r.error;
    // A request shorter than the record its code carries is none of these.
    const bool pipeRecord = r.input.size() >= EZUSB_PIPE_RECORD_SIZE;
    if (r.code == EZUSB_IOCTL_BULK_READ && pipeRecord) {
        d.kind = Kind::Read;
        decodeRead(r, &d);
    } else if (r.code == EZUSB_IOCTL_BULK_WRITE && pipeRecord) {
        d.kind = Kind::Write;
        decodeWrite(r, &d);
    } else if (r.code == EZUSB_IOCTL_GET_STRING_DESCRIPTOR &&
               r.input.size() >= EZUSB_STRING_REQUEST_SIZE) {
        d.kind = Kind::String;
        decodeString(r, &d);
    } else if (r.code == EZUSB_IOCTL_CLAIM && r.input.size() >= EZUSB_CLAIM_REQUEST_SIZE) {
        d.kind = Kind::Claim;
        decodeClaim(r, &d);
    }
    return d;
}

}  // namespace sim
