#include "served_board.h"

#include <utility>

#include "ezusb/board_device.h"
#include "ezusb/device_dir.h"
#include "fail_safe.h"
#include "serving/hex.h"

namespace usbd {

namespace {

// Numbers tried past the taken ones before giving up; far more than boards
// fit on a bench.
constexpr int kNumbersToTry = 256;

}  // namespace

std::string describeDevice(const UsbId& id, const Location& location) {
    return idText(id) + " (" + location.text() + ")";
}

std::unique_ptr<ServedBoard> ServedBoard::start(libusb_context* context, libusb_device* device,
                                                const UsbId& id, const Options& options,
                                                const std::string& dir, const std::set<int>& taken,
                                                Log& log, std::string* error) {
    std::unique_ptr<ServedBoard> board(new ServedBoard);
    board->device_ = libusb_ref_device(device);
    board->id_ = id;
    board->location_ = locationOf(device);
    board->usb_ = UsbBoard::open(context, device, options.interfaceNumber, error);
    if (!board->usb_) return nullptr;
    Log* requestLog = options.verbose ? &log : nullptr;

    int number = 0;
    for (int tried = 0; tried < kNumbersToTry; ++tried, ++number) {
        while (taken.count(number) != 0) ++number;
        board->number_ = number;
        board->requests_ = std::make_unique<BoardRequests>(*board->usb_, board->name(), requestLog);
        BoardRequests* requests = board->requests_.get();
        ezusb::ServerOptions serverOptions;
        serverOptions.maxConnections = options.maxConnections;
        serverOptions.log = [&log](const std::string& line) { log.line(line); };
        if (!options.keepOutputs) {
            serverOptions.lastConnectionClosed = [requests] { return disableOutputs(*requests); };
        }
        std::string serverError;
        ezusb::DeviceServer::Failure failure;
        board->server_ = ezusb::DeviceServer::start(
            dir, number,
            [requests](const ezusb::Request& request, ezusb::Answer& answer) {
                ezusb::answerRequest(*requests, request, &answer);
            },
            std::move(serverOptions), &serverError, &failure);
        if (board->server_) return board;
        if (failure != ezusb::DeviceServer::Failure::alreadyServed) {
            *error = "cannot serve it: " + serverError;
            return nullptr;
        }
        // Another program serves this number; take the next.
    }
    *error = "cannot serve it: no free device number below " + std::to_string(number);
    return nullptr;
}

ServedBoard::~ServedBoard() {
    server_.reset();
    requests_.reset();
    usb_.reset();
    if (device_ != nullptr) libusb_unref_device(device_);
}

std::string ServedBoard::name() const {
    return ezusb::deviceName(number_);
}

std::string ServedBoard::description() const {
    return describeDevice(id_, location_);
}

std::string ServedBoard::setup() const {
    std::string text = "interface " + std::to_string(usb_->interfaceNumber());
    if (usb_->alternateSetting() != 0) {
        text += " setting " + std::to_string(usb_->alternateSetting());
    }
    text += ", pipes";
    for (const Pipe& pipe : usb_->pipes()) text += " " + serving::hex8(pipe.endpoint);
    if (usb_->pipes().empty()) text += " none";
    if (usb_->detachedKernelDriver()) text += ", kernel driver detached";
    return text;
}

}  // namespace usbd
