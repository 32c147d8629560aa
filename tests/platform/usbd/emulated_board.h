// A board on an emulated USB bus (umockdev): its descriptors, and an ioctl
// handler that answers libusb's usbfs requests as the kernel would, with the
// virtual board's firmware model behind the two bulk endpoints.
#pragma once

#include <umockdev.h>

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "board/virtual_board.h"
#include "ezusb/server.h"

namespace usbd_test {

// A driver request whose input record is `pipe`, as the library sends them.
ezusb::Request pipeRequest(uint32_t code, uint32_t pipe, uint32_t outLen);

struct EndpointSpec {
    uint8_t address = 0;  // bit 7 set for IN
    uint8_t type = 2;     // 2 bulk, 3 interrupt
};

struct InterfaceSpec {
    uint8_t number = 0;
    // One endpoint list per alternate setting, settings numbered from 0.
    std::vector<std::vector<EndpointSpec>> settings;
};

constexpr uint8_t kCommandEndpoint = 0x02;  // pipe 0 of the usual layout
constexpr uint8_t kStatusEndpoint = 0x86;   // pipe 1

struct EmulatedConfig {
    uint16_t vendor = 0x04b4;
    uint16_t product = 0x1004;
    uint8_t bus = 1;
    std::vector<uint8_t> ports = {2};
    std::vector<InterfaceSpec> interfaces = {{0, {{{kCommandEndpoint, 2}, {kStatusEndpoint, 2}}}}};
    uint8_t currentSetting = 0;  // what GET_INTERFACE answers
    bool kernelDriverBound = false;
    board::BoardConfig firmware;
};

// What one URB asked and how it ended.
struct UrbRecord {
    uint8_t type = 0;  // USBDEVFS_URB_TYPE_*
    uint8_t endpoint = 0;
    int length = 0;              // buffer length asked
    std::vector<uint8_t> bytes;  // OUT: data received; IN: data returned; control: setup
    int status = 0;              // 0, or the -errno it completed with
};

struct DriverCounts {
    int claims = 0;
    int releases = 0;
    int detaches = 0;    // kernel driver unbound for us
    int reattaches = 0;  // kernel driver given the interface back
    int clearHalts = 0;
};

class EmulatedBoard {
  public:
    explicit EmulatedBoard(const EmulatedConfig& config);
    ~EmulatedBoard();
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;

    const EmulatedConfig& config() const { return config_; }
    UMockdevIoctlBase* handler() const { return handler_; }
    // The USB descriptors as sysfs shows them: device, configuration, and
    // every interface setting with its endpoints.
    std::vector<uint8_t> descriptors() const;

    // Firmware behind the endpoints: bulk IN on kStatusEndpoint reads its
    // status packet, 64-byte OUT transfers on kCommandEndpoint are its
    // commands, GET_DESCRIPTOR strings are its string descriptors.
    board::VirtualBoard& firmware() { return firmware_; }

    // Faults. Silent: bulk and interrupt URBs are accepted but never complete
    // (the host's time-out cancels them). Stall: the endpoint halts at its
    // next transfer and fails every one until the host clears the halt.
    void setSilent(bool silent);
    void stall(uint8_t endpoint);
    // The board is unplugged: URBs in flight end with -ESHUTDOWN, every later
    // request fails with ENODEV, as usbfs does after a disconnect.
    void disconnect();

    std::vector<UrbRecord> transfers() const;  // bulk and interrupt, in order
    std::vector<UrbRecord> controls() const;   // control transfers, in order
    DriverCounts counts() const;
    bool claimed(uint8_t interface) const;
    bool kernelDriverBound() const;
    void clearRecords();

  private:
    struct Pending {
        UMockdevIoctlData* urb;  // referenced
        size_t record;           // index into transfers_ or controls_
        bool control;
    };

    static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    bool handle(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // Answers a control URB; false: stall it.
    bool control(const uint8_t* setup, uint8_t* data, int room, int* length);
    // Answers a bulk or interrupt URB; returns its status.
    int bulk(uint8_t endpoint, uint8_t* data, int length, int* actual, UrbRecord* record);
    bool hasEndpoint(uint8_t endpoint) const;
    // Claims an interface as usbfs does; an errno, 0 on success. Under mutex_.
    int claimLocked(uint8_t interface);
    void finish(UMockdevIoctlData* urb, size_t record, bool control, int status, int actual);

    EmulatedConfig config_;
    board::VirtualBoard firmware_;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    bool silent_ = false;
    bool gone_ = false;
    bool driverBound_ = false;
    std::vector<uint8_t> claimed_;
    std::vector<uint8_t> stallArmed_;
    std::vector<uint8_t> halted_;
    std::vector<Pending> inFlight_;
    std::deque<UMockdevIoctlData*> done_;  // referenced; reaped in order
    std::vector<UrbRecord> transfers_;
    std::vector<UrbRecord> controls_;
    DriverCounts counts_;
};

}  // namespace usbd_test
