// A driver handle of the benchmark's own, beside the library's: bulk reads
// of the status pipe and bulk writes of the command pipe through
// DeviceIoControl, with no pause.
#pragma once

#include <windows.h>

#include <cstdint>

namespace bench {

class Device {
  public:
    explicit Device(int number);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    // One request each; true when it carried a whole packet.
    bool read();
    bool write();

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD statusPipe_ = 1;
    DWORD commandPipe_ = 0;
    uint8_t packet_[64] = {};
    uint8_t command_[64] = {};
};

}  // namespace bench
