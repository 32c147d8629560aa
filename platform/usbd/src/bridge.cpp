#include "bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "location.h"

namespace usbd {

namespace {

// The loop wakes this often to let libusb deliver hotplug events. libusb's
// events are handled in short non-blocking passes rather than by blocking in
// libusb: a transfer is carried out by the thread that asks for it, and an
// emulated device node (umockdev) polls as always ready, which would keep a
// blocking loop spinning.
constexpr int kLoopMs = 100;
constexpr auto kRescanEvery = std::chrono::seconds(1);

}  // namespace

Bridge::Bridge(const Options& options, serving::Log& log) : options_(options), log_(log) {}

Bridge::~Bridge() {
    boards_.clear();
    for (libusb_device* device : failed_) libusb_unref_device(device);
    failed_.clear();
    if (context_ != nullptr) {
        if (hotplug_) libusb_hotplug_deregister_callback(context_, hotplugHandle_);
        for (const Event& event : queued_) libusb_unref_device(event.device);
        queued_.clear();
        libusb_exit(context_);
    }
    for (int fd : wake_) {
        if (fd >= 0) close(fd);
    }
}

qm::Status Bridge::start() {
    // A lock of its own, not the virtual board server's: a bridge and qmusb-sim
    // may share a directory, and then take turns at the numbers.
    auto directory = serving::takeDeviceDirectory(".usbd.lock", "qmusb-usbd");
    if (!directory) return qm::Error{directory.error()};
    directory_ = std::move(directory.value());
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        return qm::Error{std::string("cannot make a pipe: ") + std::strerror(errno)};
    }
    const int rc = libusb_init(&context_);
    if (rc != 0) {
        context_ = nullptr;
        return qm::Error{std::string("cannot start libusb: ") +
                         libusb_strerror(static_cast<libusb_error>(rc))};
    }
    log_.line("qmusb-usbd: looking for boards " + wantedIds() + " (interface " +
              std::to_string(options_.interfaceNumber) + ") to serve in " + directory_.path);
    // The usual slip: sudo gives the boards to root's directory, where the
    // user's programs do not look (and whose server they must not trust).
    const char* sudoUser = std::getenv("SUDO_USER");
    if (geteuid() == 0 && sudoUser != nullptr && sudoUser[0] != '\0') {
        log_.line(std::string("qmusb-usbd: running as root through sudo: only root's programs "
                              "find these boards; to serve them to ") +
                  sudoUser + ", install the udev rule and run qmusb-usbd as " + sudoUser);
    }

    // Registered before the first listing, so no board plugged in meanwhile
    // is missed; one seen both ways is served once.
    if (!options_.rescan && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        hotplug_ = libusb_hotplug_register_callback(
                       context_, static_cast<libusb_hotplug_event>(events),
                       static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
                       LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &Bridge::onHotplug, this,
                       &hotplugHandle_) == 0;
    }
    if (!hotplug_) {
        log_.line(options_.rescan ? "qmusb-usbd: looking for boards every second (--rescan)"
                                  : "qmusb-usbd: this libusb reports no hotplug events; "
                                    "looking for boards every second instead");
    }

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) {
        return qm::Error{std::string("cannot list the USB devices: ") +
                         libusb_strerror(static_cast<libusb_error>(count))};
    }
    std::vector<libusb_device*> devices(list, list + count);
    attach(devices);
    libusb_free_device_list(list, 1);

    if (boards_.empty()) {
        const std::string what = failed_.empty() ? "no USB device " + wantedIds() + " is attached"
                                                 : "no board could be served (see above)";
        if (!options_.wait) {
            return qm::Error{what + (failed_.empty() ? "; check the id with lsusb" : "") +
                             ", or start with --wait to serve boards as they are plugged in"};
        }
        log_.line("qmusb-usbd: " + what + "; waiting for boards to be plugged in");
    }
    return qm::Done{};
}

void Bridge::run(int stopFd) {
    auto nextScan = std::chrono::steady_clock::now() + kRescanEvery;
    for (;;) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, kLoopMs) < 0 && errno != EINTR) return;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return;
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
        // Delivers hotplug events to onHotplug, which only queues them.
        timeval zero{0, 0};
        libusb_handle_events_timeout_completed(context_, &zero, nullptr);
        handleQueued();
        if (!hotplug_ && std::chrono::steady_clock::now() >= nextScan) {
            rescan();
            nextScan = std::chrono::steady_clock::now() + kRescanEvery;
        }
    }
}

// Runs on whichever thread handles libusb events, perhaps one in the middle of
// a transfer: only queues, since most of libusb may not be called from here.
int LIBUSB_CALL Bridge::onHotplug(libusb_context*, libusb_device* device,
                                  libusb_hotplug_event event, void* self) {
    static_cast<Bridge*>(self)->queue(device, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    return 0;
}

void Bridge::queue(libusb_device* device, bool arrived) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queued_.push_back({libusb_ref_device(device), arrived});
    }
    const char one = 1;
    if (write(wake_[1], &one, 1) < 0) {
        // A full pipe already wakes the loop.
    }
}

void Bridge::handleQueued() {
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        events.swap(queued_);
    }
    // Boards plugged in together are numbered by location, but never past a
    // removal that came after them.
    std::vector<libusb_device*> arrivals;
    for (const Event& event : events) {
        if (event.arrived) {
            arrivals.push_back(event.device);
            continue;
        }
        attach(arrivals);
        arrivals.clear();
        remove(event.device);
    }
    attach(arrivals);
    for (const Event& event : events) libusb_unref_device(event.device);
}

void Bridge::rescan() {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) return;
    std::vector<libusb_device*> present(list, list + count);
    auto gone = [&present](libusb_device* device) {
        return std::find(present.begin(), present.end(), device) == present.end();
    };
    std::vector<libusb_device*> departed;
    for (const auto& board : boards_) {
        if (gone(board->device())) departed.push_back(board->device());
    }
    for (libusb_device* device : failed_) {
        if (gone(device)) departed.push_back(device);
    }
    for (libusb_device* device : departed) remove(device);
    attach(present);
    libusb_free_device_list(list, 1);
}

void Bridge::attach(std::vector<libusb_device*> devices) {
    struct Candidate {
        libusb_device* device;
        UsbId id;
        Location location;
    };
    std::vector<Candidate> candidates;
    for (libusb_device* device : devices) {
        UsbId id;
        if (matches(device, &id) && !known(device)) {
            candidates.push_back({device, id, locationOf(device)});
        }
    }
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.location < b.location; });
    for (const Candidate& candidate : candidates) {
        std::set<int> taken;
        for (const auto& board : boards_) taken.insert(board->number());
        auto served = ServedBoard::start(context_, candidate.device, candidate.id, options_,
                                         directory_.path, taken, log_);
        if (!served) {
            log_.line("board " + describeDevice(candidate.id, candidate.location) +
                      " not served: " + served.error());
            failed_.push_back(libusb_ref_device(candidate.device));
            continue;
        }
        std::unique_ptr<ServedBoard>& board = served.value();
        log_.line(board->name() + ": board " + board->description() + " attached, " +
                  board->setup());
        boards_.push_back(std::move(board));
    }
}

void Bridge::remove(libusb_device* device) {
    for (auto it = boards_.begin(); it != boards_.end(); ++it) {
        if ((*it)->device() != device) continue;
        const std::string line = (*it)->name() + ": board " + (*it)->description() + " removed";
        boards_.erase(it);
        log_.line(line);
        return;
    }
    auto failed = std::find(failed_.begin(), failed_.end(), device);
    if (failed != failed_.end()) {
        libusb_unref_device(*failed);
        failed_.erase(failed);
    }
}

bool Bridge::matches(libusb_device* device, UsbId* id) const {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != 0) return false;
    for (const UsbId& wanted : options_.devices) {
        if (wanted.vendor == descriptor.idVendor && wanted.product == descriptor.idProduct) {
            *id = wanted;
            return true;
        }
    }
    return false;
}

bool Bridge::known(libusb_device* device) const {
    for (const auto& board : boards_) {
        if (board->device() == device) return true;
    }
    return std::find(failed_.begin(), failed_.end(), device) != failed_.end();
}

std::string Bridge::wantedIds() const {
    std::string text;
    for (const UsbId& id : options_.devices) {
        if (!text.empty()) text += ", ";
        text += idText(id);
    }
    return text;
}

}  // namespace usbd
