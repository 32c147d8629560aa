// In-process tests of the bridge's USB side: an emulated bus and a libusb
// context of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <string>

#include "location.h"
#include "usb_board.h"
#include "usb_testbed.h"

namespace usbd_test {

class UsbFixture : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(libusb_init(&context), 0); }
    void TearDown() override {
        usb.reset();
        if (context != nullptr) libusb_exit(context);
    }

    // Opens `board` as the bridge does; null with *error on failure.
    std::unique_ptr<usbd::UsbBoard> open(const EmulatedBoard& board, int interface,
                                         std::string* error) {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        std::unique_ptr<usbd::UsbBoard> opened;
        *error = "libusb does not list the board";
        for (ssize_t i = 0; i < count; ++i) {
            const usbd::Location location = usbd::locationOf(list[i]);
            if (location.bus == board.config().bus && location.ports == board.config().ports) {
                auto result = usbd::UsbBoard::open(context, list[i], interface);
                if (result) {
                    opened = std::move(result.value());
                } else {
                    *error = result.error();
                }
            }
        }
        if (count >= 0) libusb_free_device_list(list, 1);
        return opened;
    }

    // Opens `board` into `usb`, failing the test when it cannot.
    void openOrFail(const EmulatedBoard& board, int interface = 0) {
        std::string error;
        usb = open(board, interface, &error);
        ASSERT_TRUE(usb) << error;
    }

    UsbTestbed bed;  // first: made before libusb starts its threads
    libusb_context* context = nullptr;
    std::unique_ptr<usbd::UsbBoard> usb;
};

}  // namespace usbd_test
