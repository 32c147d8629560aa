// The bridge: finds the boards with the wanted ids, serves each on the device
// directory, and follows them as they are plugged in and out.
#pragma once

#include <libusb.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "options.h"
#include "served_board.h"
#include "serving/log.h"
#include "serving/serve.h"

namespace usbd {

class Bridge {
  public:
    Bridge(const Options& options, serving::Log& log);
    // Lets every board go (sockets removed, interfaces released).
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Takes the device directory, starts libusb and serves the boards attached
    // now, numbered by bus and port. Fails, with a message for the user,
    // when the bridge cannot run, or when no board is served and the
    // options do not say to wait.
    qm::Status start();

    // Serves until `stopFd` becomes readable: hotplug events (or a rescan
    // every second) add and remove boards. Call after start() succeeded.
    void run(int stopFd);

  private:
    struct Event {
        libusb_device* device;  // referenced until handled
        bool arrived;
    };

    static int LIBUSB_CALL onHotplug(libusb_context* context, libusb_device* device,
                                     libusb_hotplug_event event, void* self);
    void queue(libusb_device* device, bool arrived);
    void handleQueued();
    void rescan();

    // Serves each of `devices` that matches and is not known yet, in order of
    // location.
    void attach(std::vector<libusb_device*> devices);
    void remove(libusb_device* device);
    bool matches(libusb_device* device, UsbId* id) const;
    bool known(libusb_device* device) const;
    std::string wantedIds() const;

    Options options_;
    serving::Log& log_;
    serving::DeviceDirectory directory_;  // locked by D/.usbd.lock
    libusb_context* context_ = nullptr;
    bool hotplug_ = false;
    libusb_hotplug_callback_handle hotplugHandle_{};
    int wake_[2] = {-1, -1};  // written by the hotplug callback

    std::vector<std::unique_ptr<ServedBoard>> boards_;
    // Boards that matched but could not be served; tried again only when
    // plugged in again, so a rescan does not repeat their error every second.
    std::vector<libusb_device*> failed_;

    std::mutex queueMutex_;
    std::vector<Event> queued_;
};

}  // namespace usbd
