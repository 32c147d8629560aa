/*
 * Opens a numbered device by its formatted name and sends it single bulk requests, with the pipe
 * number as DeviceIoControl's input and a 64-byte member buffer as the data. A request succeeds
 * only if the returned count equals the whole buffer, so a short transfer is a failure.
 */
#include "device.h"

#include <cstdio>

#include "ezusb/ioctl.h"

namespace bench {

Device::Device(int number) {
    char name[32];
    std::snprintf(name, sizeof name, EZUSB_DEVICE_NAME_FORMAT, number);
    handle_ =
        CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

Device::~Device() {
    if (open()) CloseHandle(handle_);
}

bool Device::read() {
    DWORD returned = 0;
    return DeviceIoControl(handle_, EZUSB_IOCTL_BULK_READ, &statusPipe_, sizeof statusPipe_,
                           packet_, sizeof packet_, &returned, nullptr) &&
           returned == sizeof packet_;
}

bool Device::write() {
    DWORD returned = 0;
    return DeviceIoControl(handle_, EZUSB_IOCTL_BULK_WRITE, &commandPipe_, sizeof commandPipe_,
                           command_, sizeof command_, &returned, nullptr) &&
           returned == sizeof command_;
}

}  // namespace bench
