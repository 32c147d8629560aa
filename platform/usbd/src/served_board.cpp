/*
 * Takes one board from a USB device to a served socket. start() stacks the layers in order: a
 * device reference, the claimed interface, the request handler built on it, and the server that
 * calls the handler. The destructor takes them down in reverse, and also cleans up when start()
 * gives up halfway.
 */
#include "served_board.h"

#include <utility>

#include "ezusb/device_dir.h"
#include "qm/hex.h"

namespace usbd {

std::string describeDevice(const UsbId& id, const Location& location) {
    return idText(id) + " (" + location.text() + ")";
}

qm::Result<std::unique_ptr<ServedBoard>> ServedBoard::start(
    libusb_context* context, libusb_device* device, const UsbId& id, const Options& options,
    const std::string& dir, const std::set<int>& taken, serving::Log& log) {
    std::unique_ptr<ServedBoard> board(new ServedBoard);
    // Our own reference keeps the pointer valid after the caller drops its own.
    board->device_ = libusb_ref_device(device);
    board->id_ = id;
    board->location_ = locationOf(device);
    auto usb = UsbBoard::open(context, device, options.interfaceNumber);
    if (!usb) return qm::Error{usb.error()};
    board->usb_ = std::move(usb.value());
    // Named once its number is known.
    board->requests_ =
        std::make_unique<BoardRequests>(*board->usb_, options.verbose ? &log : nullptr);
    serving::ServeOptions serveOptions;
    serveOptions.maxConnections = options.common.maxConnections;
    serveOptions.keepOutputs = options.common.keepOutputs;
    serveOptions.log = &log;
    auto served =
        serving::serve(dir, serving::kNextFreeNumber, *board->requests_, serveOptions, taken);
    if (!served) return qm::Error{served.error()};
    board->served_ = std::move(served.value());
    board->requests_->setName(board->name());
    return board;
}

ServedBoard::~ServedBoard() {
    // Reset by hand because members would otherwise be destroyed only after this body, when the
    // device reference is already gone. Members that start() never reached are null and do no
    // harm.
    served_.reset();
    requests_.reset();
    usb_.reset();
    if (device_ != nullptr) libusb_unref_device(device_);
}

std::string ServedBoard::name() const {
    // Needs served_, so start() may call this only after serving has succeeded.
    return ezusb::deviceName(served_->number());
}

std::string ServedBoard::description() const {
    return describeDevice(id_, location_);
}

std::string ServedBoard::setup() const {
    std::string text = "interface " + std::to_string(usb_->interfaceNumber());
    // Setting 0 is left out as the usual case; another shows as "interface 0 setting 1, pipes 0x02
    // 0x86".
    if (usb_->alternateSetting() != 0) {
        text += " setting " + std::to_string(usb_->alternateSetting());
    }
    text += ", pipes";
    for (const Pipe& pipe : usb_->pipes()) text += " " + qm::hex8(pipe.endpoint);
    if (usb_->pipes().empty()) text += " none";
    if (usb_->detachedKernelDriver()) text += ", kernel driver detached";
    return text;
}

}  // namespace usbd
