/*
 * Opens one interface of a board through libusb and runs its transfers as blocking calls. open()
 * finds the interface in the active configuration, claims it and records the endpoints of the
 * setting in force as pipes. control() and transfer() each build a libusb transfer and pass it to
 * await(), which submits it and handles events until onCompleted() marks it done;
 * stringDescriptor() goes through control(). Threads that share a context may complete each
 * other's transfers, so handOver guards that exchange.
 */
#include "usb_board.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace usbd {

namespace {

std::string openError(int rc) {
    switch (rc) {
        case LIBUSB_ERROR_ACCESS:
            return "no permission to open it; install the udev rule for its id (see the "
                   "README) or run as root";
        case LIBUSB_ERROR_NO_DEVICE:
            return "it went away while being opened";
        default:
            return std::string("cannot open it: ") + libusb_strerror(static_cast<libusb_error>(rc));
    }
}

// A busy interface has two possible causes that the error code does not separate; kernelDriver,
// read before the claim, decides which one the message names.
std::string claimError(int rc, int number, bool kernelDriver) {
    const std::string name = "interface " + std::to_string(number);
    switch (rc) {
        case LIBUSB_ERROR_BUSY:
            return name + (kernelDriver ? " is held by a kernel driver that would not let go"
                                        : " is in use by another program");
        case LIBUSB_ERROR_ACCESS:
            return "no permission to claim " + name;
        case LIBUSB_ERROR_NO_DEVICE:
            return "it went away while " + name + " was being claimed";
        default:
            return "cannot claim " + name + ": " + libusb_strerror(static_cast<libusb_error>(rc));
    }
}

std::string interfaceList(const libusb_config_descriptor& config) {
    std::string list;
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        // The interface number stands in its settings' descriptors, so an entry without settings
        // has none to show. The array index will not do: a device may have interfaces 0 and 2,
        // listed as "0, 2".
        if (config.interface[i].num_altsetting < 1) continue;
        if (!list.empty()) list += ", ";
        list += std::to_string(config.interface[i].altsetting[0].bInterfaceNumber);
    }
    return list.empty() ? "none" : list;
}

// Orders each transfer's hand-over between the thread that submits it and
// whichever thread's event handling completes it: libusb passes the transfer
// on through the kernel, an ordering neither the language nor a race checker
// sees. (libusb 1.0.26's own synchronous calls let the owner free a transfer
// that the completing thread still reads.)
std::mutex handOver;

// Under handOver. The owner frees its transfer only once it sees `done`.
struct Completion {
    bool done = false;
    int eventsDone = 0;  // read by libusb only: ends the owner's event wait
};

void LIBUSB_CALL onCompleted(libusb_transfer* transfer) {
    // The completion lives on the owner's stack and the owner may free the transfer as soon as it
    // sees done, so neither may be touched after this lock is released.
    std::lock_guard<std::mutex> lock(handOver);
    auto* completion = static_cast<Completion*>(transfer->user_data);
    completion->eventsDone = 1;
    completion->done = true;
}

// The error libusb's synchronous calls give for each way a transfer ends.
int statusError(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL:
            return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_OVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_ERROR:
        // Ends up here when await() cancels a transfer because event handling failed.
        case LIBUSB_TRANSFER_CANCELLED:
            return LIBUSB_ERROR_IO;
        default:
            return LIBUSB_ERROR_OTHER;
    }
}

struct TransferDeleter {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};
using TransferPtr = std::unique_ptr<libusb_transfer, TransferDeleter>;

struct ConfigDeleter {
    void operator()(libusb_config_descriptor* config) const {
        libusb_free_config_descriptor(config);
    }
};

}  // namespace

// Looks for the interface in the descriptors before opening the device, so a wrong interface
// number is reported even without permission to open it. A board given up halfway is cleaned up by
// its destructor, which goes by handle_ and claimed_.
qm::Result<std::unique_ptr<UsbBoard>> UsbBoard::open(libusb_context* context, libusb_device* device,
                                                     int interfaceNumber) {
    std::unique_ptr<UsbBoard> board(new UsbBoard);
    board->context_ = context;
    board->interface_ = interfaceNumber;

    libusb_config_descriptor* raw = nullptr;
    int rc = libusb_get_active_config_descriptor(device, &raw);
    if (rc != 0) {
        return qm::Error{rc == LIBUSB_ERROR_NOT_FOUND
                             ? "it is not configured"
                             : std::string("cannot read its configuration: ") +
                                   libusb_strerror(static_cast<libusb_error>(rc))};
    }
    // Owns the memory that found and setting point into, so it must live until the pipes have been
    // copied out.
    std::unique_ptr<libusb_config_descriptor, ConfigDeleter> config(raw);
    const libusb_interface* found = nullptr;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& candidate = config->interface[i];
        if (candidate.num_altsetting > 0 &&
            candidate.altsetting[0].bInterfaceNumber == interfaceNumber) {
            found = &candidate;
        }
    }
    if (found == nullptr) {
        return qm::Error{"it has no interface " + std::to_string(interfaceNumber) +
                         " (its interfaces: " + interfaceList(*config) + ")"};
    }

    rc = libusb_open(device, &board->handle_);
    if (rc != 0) {
        // A null handle tells the destructor that there is nothing to release or close.
        board->handle_ = nullptr;
        return qm::Error{openError(rc)};
    }
    // With auto-detach, releasing the interface hands it back to the driver.
    libusb_set_auto_detach_kernel_driver(board->handle_, 1);
    // Must be asked before the claim, which detaches the driver and so would change the answer. An
    // error code, as on platforms without this call, counts as no driver.
    board->detachedKernelDriver_ =
        libusb_kernel_driver_active(board->handle_, interfaceNumber) == 1;
    rc = libusb_claim_interface(board->handle_, interfaceNumber);
    if (rc != 0) {
        return qm::Error{claimError(rc, interfaceNumber, board->detachedKernelDriver_)};
    }
    // Set only after a successful claim, so the destructor never releases an interface that was
    // not ours.
    board->claimed_ = true;

    // An interface with one setting can only be in it; otherwise ask the
    // board, since someone may have selected another before us.
    const libusb_interface_descriptor* setting = &found->altsetting[0];
    if (found->num_altsetting > 1) {
        uint8_t current = 0;
        // The handle and context are already set, so control() can be used although open() has not
        // finished. The answer is one byte, the number of the current setting; a success with no
        // data is refused too.
        const Transfer asked = board->control(
            LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_INTERFACE,
            LIBUSB_REQUEST_GET_INTERFACE, 0, static_cast<uint16_t>(interfaceNumber), &current, 1);
        if (asked.status != 0 || asked.length != 1) {
            return qm::Error{"cannot read the alternate setting of interface " +
                             std::to_string(interfaceNumber) + ": " +
                             (asked.status != 0
                                  ? libusb_strerror(static_cast<libusb_error>(asked.status))
                                  : "no answer")};
        }
        // Matched by the number in the descriptor, not by array position, since the two need not
        // agree.
        setting = nullptr;
        for (int i = 0; i < found->num_altsetting; ++i) {
            if (found->altsetting[i].bAlternateSetting == current) setting = &found->altsetting[i];
        }
        if (setting == nullptr) {
            return qm::Error{"interface " + std::to_string(interfaceNumber) +
                             " reports alternate setting " + std::to_string(current) +
                             ", which its descriptors do not have"};
        }
    }
    board->alternate_ = setting->bAlternateSetting;
    for (int i = 0; i < setting->bNumEndpoints; ++i) {
        Pipe pipe;
        pipe.endpoint = setting->endpoint[i].bEndpointAddress;
        // Only the low two bits hold the transfer type; the others carry more detail for
        // isochronous endpoints. For example, 0x0d is masked to 1, isochronous.
        pipe.type = setting->endpoint[i].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        board->pipes_.push_back(pipe);
    }
    return board;
}

UsbBoard::~UsbBoard() {
    if (handle_ == nullptr) return;
    // Releasing needs an open handle, so it comes before the close.
    if (claimed_) libusb_release_interface(handle_, interface_);
    libusb_close(handle_);
}

// Submits the transfer and returns only when libusb has finished with it or has refused it, so
// callers may free the transfer and its buffer right after. It sets the callback and user data
// itself, replacing whatever the caller filled in.
Transfer UsbBoard::await(libusb_transfer* transfer) {
    Completion completion;
    {
        std::lock_guard<std::mutex> lock(handOver);
        transfer->callback = &onCompleted;
        transfer->user_data = &completion;
    }
    Transfer result;
    result.status = libusb_submit_transfer(transfer);
    // A refused transfer never reaches the callback, so waiting for it would not end.
    if (result.status != 0) return result;
    for (;;) {
        {
            // Checked before each wait because another thread's event handling may have completed
            // the transfer already.
            std::lock_guard<std::mutex> lock(handOver);
            if (completion.done) break;
        }
        // Returns early when eventsDone is set, even if another thread completed the transfer
        // between the check above and this call. After a cancel the loop goes on, because
        // cancelling is only a request and libusb holds the transfer until the callback has run.
        const int rc = libusb_handle_events_completed(context_, &completion.eventsDone);
        // As libusb's synchronous calls do: an event loop that fails must not
        // leave the transfer waiting for ever.
        if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(transfer);
    }
    result.status = statusError(transfer->status);
    // A negative count would turn into a huge size_t, so it is taken as zero.
    result.length = transfer->actual_length > 0 ? static_cast<size_t>(transfer->actual_length) : 0;
    return result;
}

Transfer UsbBoard::control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           uint8_t* data, uint16_t length) {
    Transfer result;
    TransferPtr transfer(libusb_alloc_transfer(0));
    if (!transfer) {
        result.status = LIBUSB_ERROR_NO_MEM;
        return result;
    }
    // The top bit of the request type gives the direction: set means from the board to the host.
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    // libusb wants the 8-byte setup packet and the data in one block, so a 64-byte request takes
    // 72 bytes. The vector owns it, and it outlives the transfer because await() returns only once
    // that has ended.
    std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
    libusb_fill_control_setup(buffer.data(), requestType, request, value, index, length);
    if (!in && length > 0) std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
    libusb_fill_control_transfer(transfer.get(), handle_, buffer.data(), nullptr, nullptr,
                                 kTransferLimitMs);
    result = await(transfer.get());
    // Keeps the copy below within the caller's buffer.
    result.length = std::min<size_t>(result.length, length);
    // Goes by length and not by status, so bytes that arrived before a timeout or error still
    // reach the caller.
    if (in && result.length > 0) {
        std::memcpy(data, libusb_control_transfer_get_data(transfer.get()), result.length);
    }
    return result;
}

Transfer UsbBoard::transfer(const Pipe& pipe, uint8_t* data, size_t length) {
    Transfer result;
    // libusb counts lengths in an int, so a larger one must be refused before the cast below.
    if (length > INT_MAX) {
        result.status = LIBUSB_ERROR_INVALID_PARAM;
        return result;
    }
    TransferPtr transfer(libusb_alloc_transfer(0));
    if (!transfer) {
        result.status = LIBUSB_ERROR_NO_MEM;
        return result;
    }
    const int size = static_cast<int>(length);
    // There is no setup packet here, so libusb works directly on the caller's data, which must
    // stay valid until await() returns.
    if (pipe.type == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        libusb_fill_interrupt_transfer(transfer.get(), handle_, pipe.endpoint, data, size, nullptr,
                                       nullptr, kTransferLimitMs);
    } else {
        libusb_fill_bulk_transfer(transfer.get(), handle_, pipe.endpoint, data, size, nullptr,
                                  nullptr, kTransferLimitMs);
    }
    result = await(transfer.get());
    // A stalled endpoint stays halted and would fail later transfers too. The caller still gets
    // the stall as its status, and the result of clearing it is ignored.
    if (result.status == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, pipe.endpoint);
    return result;
}

Transfer UsbBoard::stringDescriptor(uint8_t index, uint16_t language, uint8_t* data,
                                    size_t length) {
    // Checked before narrowing to 16 bits, where 0x10000 would turn into 0.
    if (length > 0xFFFF) {
        Transfer result;
        result.status = LIBUSB_ERROR_INVALID_PARAM;
        return result;
    }
    // The value field holds the descriptor type in its high byte and the index in its low byte:
    // string 2 gives 0x0302. The language goes in the index field. Standard type and device
    // recipient are both zero, so the direction bit alone makes up the request type.
    return control(LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                   static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | index), language, data,
                   static_cast<uint16_t>(length));
}

}  // namespace usbd
