// The driver's three requests carried out on a USB board: what the device
// server hands the bridge for one board, and what it answers.
#pragma once

#include <string>

#include "ezusb/server.h"
#include "log.h"
#include "usb_board.h"

namespace usbd {

// Bytes asked for a string descriptor, the most its length byte can describe;
// the answer is then cut to the caller's buffer.
constexpr size_t kStringAsk = 255;

class BoardRequests {
  public:
    // `name` starts each log line ("EzUsb-0"); `log` null: no request lines.
    BoardRequests(UsbBoard& board, std::string name, Log* log);

    // Bulk read (0x22204E) and bulk write (0x222051): a transfer on pipe p
    // (4-byte input) with the caller's length; a pipe that does not exist or
    // points the other way fails with 87. Get string descriptor (0x222044):
    // the board's descriptor cut to the caller's length; one it does not have
    // fails with 87. Any other code fails with 1. Thread safe.
    ezusb::Answer operator()(const ezusb::Request& request);

  private:
    ezusb::Answer bulkRead(const ezusb::Request& request, std::string* line);
    ezusb::Answer bulkWrite(const ezusb::Request& request, std::string* line);
    ezusb::Answer stringDescriptor(const ezusb::Request& request, std::string* line);
    // The pipe a transfer request names, when it exists and points `in` or out.
    const Pipe* pipeFor(const ezusb::Request& request, bool in, std::string* line) const;

    UsbBoard& board_;
    std::string name_;
    Log* log_;
};

}  // namespace usbd
