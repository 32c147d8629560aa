// The board's three operations carried out on a USB board: what the bridge
// serves for one board, with a log line for each request.
#pragma once

#include <mutex>
#include <string>

#include "ezusb/board_device.h"
#include "qm/result.h"
#include "serving/log.h"
#include "usb_board.h"

namespace usbd {

// Bytes asked for a string descriptor, the most its length byte can describe;
// the answer is then cut to the caller's buffer.
constexpr size_t kStringAsk = 255;

class BoardRequests : public ezusb::BoardDevice {
  public:
    // `name` starts each log line ("EzUsb-0"); `log` null: no request lines.
    BoardRequests(UsbBoard& board, std::string name, serving::Log* log);
    // Unnamed until served under a number.
    BoardRequests(UsbBoard& board, serving::Log* log) : BoardRequests(board, "", log) {}
    void setName(std::string name);

    // Bulk read and bulk write: a transfer on pipe p with the caller's
    // length; a pipe that does not exist or points the other way fails with
    // 87. String descriptor: the board's descriptor cut to the caller's
    // length; one it does not have fails with 87. Thread safe.
    uint32_t bulkRead(uint32_t pipe, uint32_t length, std::vector<uint8_t>* bytes) override;
    uint32_t bulkWrite(uint32_t pipe, const std::vector<uint8_t>& bytes, uint32_t* sent) override;
    uint32_t stringDescriptor(uint8_t index, uint16_t language, uint32_t length,
                              std::vector<uint8_t>* bytes) override;
    void refused(const ezusb::Request& request, uint32_t error) override;

  private:
    // The pipe a transfer names, when it exists and points `in` or out; the
    // error names it as log lines do and says why not.
    qm::Result<const Pipe*> pipeFor(uint32_t number, bool in) const;
    // Logs the line, ended with the failure, and returns `error`.
    uint32_t failed(uint32_t error, std::string line);
    void log(const std::string& line);

    UsbBoard& board_;
    std::mutex nameMutex_;
    std::string name_;
    serving::Log* log_;
};

}  // namespace usbd
