/*
 * Plays a USB device behind umockdev: it builds the descriptors and answers the usbfs ioctls a
 * client makes on the device node. A submitted URB is recorded, then either completed at once from
 * the virtual firmware or held in inFlight_ while the board is silent. Completed URBs queue in
 * done_ until the client reaps them, in order of completion. The ioctls arrive on the testbed's
 * worker thread while a test calls the public methods from its own, so the state both sides change
 * is guarded by mutex_.
 */
#include "emulated_board.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "packets/quillmar_packets.h"

namespace usbd_test {

// The pipe number travels as the four input bytes of the request. outLen is the transfer length,
// for reads and writes alike.
ezusb::Request pipeRequest(uint32_t code, uint32_t pipe, uint32_t outLen) {
    ezusb::Request request;
    request.code = code;
    request.input.resize(4);
    ezusb::putU32(request.input.data(), pipe);
    request.outLen = outLen;
    return request;
}

namespace {

constexpr uint8_t kDriverName[] = "testapp_test";  // the kernel driver a test binds
constexpr int kSetupSize = 8;

// Low byte first, as USB descriptors need: 0x1234 is appended as 0x34, 0x12.
void put16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// Follows the client pointer stored at `offset` to `length` bytes of its memory. The caller owns
// the returned reference and must unref it.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
    return umockdev_ioctl_data_resolve(data, offset, length, nullptr);
}

template <typename T>
bool contains(const std::vector<T>& items, T item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

template <typename T>
void erase(std::vector<T>& items, T item) {
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
}

// Answers as the board's server does, recording the request on the board.
ezusb::Answer served(board::VirtualBoard& firmware, const ezusb::Request& request) {
    // Taken before the firmware answers, so the record holds the time of arrival and not that of
    // the answer.
    const auto received = std::chrono::steady_clock::now();
    ezusb::Answer answer = ezusb::answerRequest(firmware, request);
    firmware.record(request, answer, received);
    return answer;
}

}  // namespace

EmulatedBoard::EmulatedBoard(const EmulatedConfig& config)
    : config_(config), firmware_(config.firmware), driverBound_(config.kernelDriverBound) {
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedBoard::onIoctl), this);
}

EmulatedBoard::~EmulatedBoard() {
    // Disconnecting comes first so that no new ioctl can reach this object while it is being torn
    // down.
    g_signal_handlers_disconnect_by_data(handler_, this);
    // The testbed's worker thread answered every earlier request under the
    // lock; taking it orders those answers before this object goes.
    std::lock_guard<std::mutex> lock(mutex_);
    // URBs that were never reaped still hold the reference that submit handed over.
    for (const Pending& pending : inFlight_) g_object_unref(pending.urb);
    for (UMockdevIoctlData* urb : done_) g_object_unref(urb);
    g_object_unref(handler_);
}

// Returns the device descriptor followed by one configuration holding all interfaces. The body is
// built first because the configuration header carries the total length: one interface with one
// setting and two endpoints gives 9 + 9 + 7 + 7 = 32.
std::vector<uint8_t> EmulatedBoard::descriptors() const {
    std::vector<uint8_t> body;
    for (const InterfaceSpec& interface : config_.interfaces) {
        for (size_t setting = 0; setting < interface.settings.size(); ++setting) {
            const std::vector<EndpointSpec>& endpoints = interface.settings[setting];
            // Every alternate setting gets an interface descriptor of its own, with the same
            // interface number and its position in the list as the setting number.
            body.insert(body.end(), {9, 4, interface.number, static_cast<uint8_t>(setting),
                                     static_cast<uint8_t>(endpoints.size()), 0xFF, 0, 0, 0});
            for (const EndpointSpec& endpoint : endpoints) {
                body.insert(body.end(), {7, 5, endpoint.address, endpoint.type});
                put16(body, 64);
                // The polling interval is 1 for interrupt endpoints (type 3) and 0 for the others.
                body.push_back(endpoint.type == 3 ? 1 : 0);
            }
        }
    }
    std::vector<uint8_t> bytes = {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64};
    put16(bytes, config_.vendor);
    put16(bytes, config_.product);
    bytes.insert(bytes.end(), {0x00, 0x01, 1, 2, 0, 1});
    bytes.insert(bytes.end(), {9, 2});
    put16(bytes, static_cast<uint16_t>(9 + body.size()));
    // Counts interfaces, not settings, so alternates do not raise this number.
    bytes.insert(bytes.end(), {static_cast<uint8_t>(config_.interfaces.size()), 1, 0, 0x80, 50});
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Affects bulk and interrupt URBs submitted from now on; control requests are still answered.
// Turning silence off does not complete the URBs already held, which stay in flight until they are
// discarded or the board disconnects.
void EmulatedBoard::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

// Only arms the stall. The next bulk or interrupt URB on the endpoint turns it into a halt, and
// arming twice before that still gives one halt.
void EmulatedBoard::stall(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    stallArmed_.push_back(endpoint);
}

// URBs in flight complete with -ESHUTDOWN and stay reapable. Other ioctls fail with ENODEV from
// here on, and so does a reap once done_ is empty.
void EmulatedBoard::disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    std::vector<Pending> pending;
    pending.swap(inFlight_);
    for (const Pending& p : pending) finish(p.urb, p.record, p.control, -ESHUTDOWN, 0);
}

// Returns a copy made under the lock, so a test can look through it while the worker thread adds
// records.
std::vector<UrbRecord> EmulatedBoard::transfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
}

std::vector<UrbRecord> EmulatedBoard::controls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controls_;
}

DriverCounts EmulatedBoard::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

bool EmulatedBoard::claimed(uint8_t interface) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return contains(claimed_, interface);
}

// The caller holds mutex_. Claiming an interface again succeeds but is not counted a second time.
int EmulatedBoard::claimLocked(uint8_t interface) {
    if (driverBound_) return EBUSY;
    if (!contains(claimed_, interface)) {
        claimed_.push_back(interface);
        ++counts_.claims;
    }
    return 0;
}

bool EmulatedBoard::kernelDriverBound() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return driverBound_;
}

void EmulatedBoard::clearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    transfers_.clear();
    controls_.clear();
}

// Runs on the testbed's worker thread; must never block.
gboolean EmulatedBoard::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<EmulatedBoard*>(self)->handle(client) ? TRUE : FALSE;
}

// Holds mutex_ for the whole request. submit, reap, discard, claimLocked and finish rely on that
// and must not lock it themselves, since the mutex is not recursive.
bool EmulatedBoard::handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(mutex_);

    // Comes before the gone_ check so that URBs finished by disconnect can still be collected, as
    // the reap-after-disconnect capability reported below promises.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        reap(client, arg);
        return true;
    }
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    int error = 0;
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = resolve(arg, 0, sizeof(uint32_t));
            const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(caps->data, &value, sizeof value);
            g_object_unref(caps);
            break;
        }
        case USBDEVFS_SUBMITURB:
            // submit and discard complete the client themselves, hence the return; a break would
            // complete it a second time at the end.
            submit(client, arg);
            return true;
        case USBDEVFS_DISCARDURB:
            discard(client, arg);
            return true;
        case USBDEVFS_GETDRIVER: {
            UMockdevIoctlData* data = resolve(arg, 0, sizeof(usbdevfs_getdriver));
            auto* query = reinterpret_cast<usbdevfs_getdriver*>(data->data);
            const char* name = nullptr;
            // A claim takes precedence over the kernel driver. With neither, the query fails with
            // ENODATA.
            if (contains(claimed_, static_cast<uint8_t>(query->interface))) {
                name = "usbfs";
            } else if (driverBound_) {
                name = reinterpret_cast<const char*>(kDriverName);
            }
            if (name == nullptr) {
                error = ENODATA;
            } else {
                std::snprintf(query->driver, sizeof query->driver, "%s", name);
            }
            g_object_unref(data);
            break;
        }
        case USBDEVFS_DISCONNECT_CLAIM: {
            UMockdevIoctlData* data = resolve(arg, 0, sizeof(usbdevfs_disconnect_claim));
            auto* claim = reinterpret_cast<usbdevfs_disconnect_claim*>(data->data);
            const auto interface = static_cast<uint8_t>(claim->interface);
            // Detaches only if the request excepts a driver other than the bound one: excepting
            // "usbfs" detaches "testapp_test". Otherwise the driver stays and claimLocked answers
            // EBUSY.
            if (driverBound_ && (claim->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0 &&
                std::strcmp(claim->driver, reinterpret_cast<const char*>(kDriverName)) != 0) {
                driverBound_ = false;
                ++counts_.detaches;
            }
            error = claimLocked(interface);
            g_object_unref(data);
            break;
        }
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData* data = resolve(arg, 0, sizeof(usbdevfs_ioctl));
            auto* command = reinterpret_cast<usbdevfs_ioctl*>(data->data);
            if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (driverBound_) {
                    driverBound_ = false;
                    ++counts_.detaches;
                } else {
                    error = ENODATA;
                }
            } else if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                // Rebinds only if the board started with a driver, it is now detached and this
                // interface is no longer claimed. In other cases the call still succeeds, but no
                // reattach is counted.
                if (config_.kernelDriverBound && !driverBound_ &&
                    !contains(claimed_, static_cast<uint8_t>(command->ifno))) {
                    driverBound_ = true;
                    ++counts_.reattaches;
                }
            } else {
                error = ENOTTY;
            }
            g_object_unref(data);
            break;
        }
        case USBDEVFS_CLAIMINTERFACE: {
            UMockdevIoctlData* data = resolve(arg, 0, sizeof(unsigned));
            const auto interface = static_cast<uint8_t>(*reinterpret_cast<unsigned*>(data->data));
            error = claimLocked(interface);
            g_object_unref(data);
            break;
        }
        case USBDEVFS_RELEASEINTERFACE: {
            UMockdevIoctlData* data = resolve(arg, 0, sizeof(unsigned));
            const auto interface = static_cast<uint8_t>(*reinterpret_cast<unsigned*>(data->data));
            if (contains(claimed_, interface)) {
                erase(claimed_, interface);
                ++counts_.releases;
            } else {
                error = EINVAL;
            }
            g_object_unref(data);
            break;
        }
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData* data = resolve(arg, 0, sizeof(unsigned));
            // Ends the halt that a stall began. The call is counted even when the endpoint was not
            // halted.
            erase(halted_, static_cast<uint8_t>(*reinterpret_cast<unsigned*>(data->data)));
            ++counts_.clearHalts;
            g_object_unref(data);
            break;
        }
        // Accepted without any effect on the emulated state; halts and claims stay as they were.
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            break;
        default:
            error = ENOTTY;
            break;
    }
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
    return true;
}

// Takes one URB from the client. The ioctl's own result only says whether the URB was accepted: a
// stalled transfer is submitted with success, and its -EPIPE shows up in the URB when it is
// reaped.
void EmulatedBoard::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    UMockdevIoctlData* buffer = nullptr;
    if (urb->buffer_length > 0) {
        // The buffer field inside the URB is itself a client pointer, so it needs a second
        // resolve. An URB of length 0 has no buffer, and bytes stays null.
        buffer = resolve(urbData, offsetof(usbdevfs_urb, buffer),
                         static_cast<size_t>(urb->buffer_length));
    }
    uint8_t* bytes = buffer != nullptr ? buffer->data : nullptr;

    UrbRecord record;
    record.type = urb->type;
    record.endpoint = urb->endpoint;
    record.length = urb->buffer_length;
    int error = 0;
    // The buffer of a control URB starts with the 8 setup bytes. With a buffer_length of 72,
    // control gets 64 bytes of room for data.
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= kSetupSize) {
        record.bytes.assign(bytes, bytes + kSetupSize);
        controls_.push_back(record);
        int length = 0;
        const bool ok =
            control(bytes, bytes + kSetupSize, urb->buffer_length - kSetupSize, &length);
        finish(urbData, controls_.size() - 1, true, ok ? 0 : -EPIPE, ok ? length : 0);
        // finish has passed the reference on to done_; clearing the pointer keeps the cleanup
        // below from dropping it.
        urbData = nullptr;
    } else if ((urb->type == USBDEVFS_URB_TYPE_BULK || urb->type == USBDEVFS_URB_TYPE_INTERRUPT) &&
               hasEndpoint(urb->endpoint)) {
        const uint8_t endpoint = urb->endpoint;
        // Data of an OUT transfer is recorded now, even if the transfer then stalls or hangs. For
        // IN transfers bulk records the bytes once it has produced them.
        if ((endpoint & 0x80) == 0 && bytes != nullptr) {
            record.bytes.assign(bytes, bytes + urb->buffer_length);
        }
        transfers_.push_back(record);
        const size_t index = transfers_.size() - 1;
        // From here the endpoint stays halted, and each further URB on it fails, until the client
        // sends CLEAR_HALT.
        if (contains(stallArmed_, endpoint)) {
            erase(stallArmed_, endpoint);
            halted_.push_back(endpoint);
        }
        // Tested before silent_, so a halted endpoint reports its stall even on a silent board.
        if (contains(halted_, endpoint)) {
            finish(urbData, index, false, -EPIPE, 0);
        } else if (silent_) {
            inFlight_.push_back({urbData, index, false});
        } else {
            int actual = 0;
            // The pointer into transfers_ stays valid because bulk adds nothing to that vector.
            const int status =
                bulk(endpoint, bytes, urb->buffer_length, &actual, &transfers_[index]);
            finish(urbData, index, false, status, actual);
        }
        urbData = nullptr;
    } else {
        error = EINVAL;
    }
    if (buffer != nullptr) g_object_unref(buffer);
    if (urbData != nullptr) g_object_unref(urbData);
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
}

// Answers at once even for the waiting form of the ioctl, as the worker thread must not block:
// with nothing completed the client gets EAGAIN, or ENODEV after a disconnect.
void EmulatedBoard::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (done_.empty()) {
        umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
        return;
    }
    UMockdevIoctlData* urb = done_.front();
    done_.pop_front();
    UMockdevIoctlData* pointer = resolve(arg, 0, sizeof(void*));
    // Gives the client back the address of the URB it submitted, which is how it recognises the
    // transfer.
    umockdev_ioctl_data_set_ptr(pointer, 0, urb);
    g_object_unref(pointer);
    g_object_unref(urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedBoard::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the client's URB address itself, so it is compared with client_addr and not
    // resolved.
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
        if (it->urb->client_addr != address) continue;
        // Copied first because erase invalidates the iterator.
        const Pending pending = *it;
        inFlight_.erase(it);
        // A discarded URB still goes through done_, and the client reaps it with status -ENOENT.
        finish(pending.urb, pending.record, pending.control, -ENOENT, 0);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    // An URB that has already completed is no longer in inFlight_ and ends here too.
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

// Handles the two control requests the board knows; false makes submit finish the URB with -EPIPE.
// The 16-bit setup fields are low byte first, so bytes 0x02, 0x03 at setup[2] give value 0x0302, a
// request for string descriptor 2.
bool EmulatedBoard::control(const uint8_t* setup, uint8_t* data, int room, int* length) {
    const uint8_t requestType = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
    const uint16_t index = static_cast<uint16_t>(setup[4] | (setup[5] << 8));
    const uint16_t asked = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
    // The answer is limited by both the buffer and the length asked for: room 64 with 255 asked
    // gives 64.
    const int space = std::min<int>(room, asked);
    if (requestType == 0x80 && request == 6 && (value >> 8) == 3) {
        ezusb::Request get;
        get.code = EZUSB_IOCTL_GET_STRING_DESCRIPTOR;
        get.input = {static_cast<uint8_t>(value), 0, static_cast<uint8_t>(index),
                     static_cast<uint8_t>(index >> 8)};
        get.outLen = static_cast<uint32_t>(space);
        const ezusb::Answer answer = served(firmware_, get);
        if (!answer.ok) return false;
        std::copy(answer.data.begin(), answer.data.end(), data);
        *length = static_cast<int>(answer.data.size());
        return true;
    }
    // Get-interface: the same configured setting is reported whichever interface is named in
    // index.
    if (requestType == 0x81 && request == 10 && space >= 1) {
        data[0] = config_.currentSetting;
        *length = 1;
        return true;
    }
    return false;
}

// Returns 0 or a negative errno for the URB status and sets *actual on success. Status reads and
// command packets of full size go to the firmware; other transfers are answered here.
int EmulatedBoard::bulk(uint8_t endpoint, uint8_t* data, int length, int* actual,
                        UrbRecord* record) {
    if (endpoint == kStatusEndpoint) {
        const ezusb::Answer answer = served(
            firmware_,
            pipeRequest(EZUSB_IOCTL_BULK_READ, qmwire::kStatusPipe, static_cast<uint32_t>(length)));
        if (!answer.ok) return -EPIPE;
        std::copy(answer.data.begin(), answer.data.end(), data);
        record->bytes = answer.data;
        *actual = static_cast<int>(answer.data.size());
        return 0;
    }
    // Only a packet of exactly kPacketSize reaches the firmware. Any other length is skipped here
    // and still completes below as fully transferred.
    if (endpoint == kCommandEndpoint && length == static_cast<int>(qmwire::kPacketSize)) {
        ezusb::Request command = pipeRequest(EZUSB_IOCTL_BULK_WRITE, qmwire::kCommandPipe,
                                             static_cast<uint32_t>(length));
        command.data.assign(data, data + length);
        served(firmware_, command);
    }
    if ((endpoint & 0x80) != 0) {
        // Any other IN endpoint answers its own address, so a test sees which
        // endpoint a read reached.
        std::fill(data, data + length, endpoint);
        record->bytes.assign(data, data + length);
    }
    *actual = length;
    return 0;
}

// Looks through all alternate settings, not just the current one, so an endpoint from any of them
// accepts URBs.
bool EmulatedBoard::hasEndpoint(uint8_t endpoint) const {
    for (const InterfaceSpec& interface : config_.interfaces) {
        for (const auto& setting : interface.settings) {
            for (const EndpointSpec& spec : setting) {
                if (spec.address == endpoint) return true;
            }
        }
    }
    return false;
}

// Completes an URB and takes over the caller's reference, which reap or the destructor later
// drops. `record` is an index into controls_ or transfers_, chosen by `control`, so that the
// test's record gets the same status as the client. The caller holds mutex_.
void EmulatedBoard::finish(UMockdevIoctlData* urb, size_t record, bool control, int status,
                           int actual) {
    auto* header = reinterpret_cast<usbdevfs_urb*>(urb->data);
    header->status = status;
    header->actual_length = actual;
    (control ? controls_ : transfers_)[record].status = status;
    done_.push_back(urb);
}

}  // namespace usbd_test
