// The machine's own floor: plain Unix stream sockets carrying messages of
// the driver stand-in's sizes, answered by a thread per socket that does
// nothing else. Run through the same opens, exchanges, closes and pauses as
// an operation, they cost what this machine charges for that operation
// before any of our code runs.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class BareDevices {
  public:
    // Listens on `count` sockets in a private directory of its own.
    explicit BareDevices(int count);
    ~BareDevices();
    BareDevices(const BareDevices&) = delete;
    BareDevices& operator=(const BareDevices&) = delete;

    // A connected socket to device n, or -1.
    int connect(int n) const;
    // A request out and its answer back, as a bulk read sizes them.
    static bool exchange(int fd);
    // What every request of ours adds for its safety: a receive time-out of
    // the answer limit on the socket (guard), and the stray-byte check
    // before each exchange (guardedExchange).
    static bool guard(int fd);
    static bool guardedExchange(int fd);
    static void hangUp(int fd);

  private:
    struct Device {
        std::string path;
        int listenFd = -1;
        std::mutex mutex;
        int served = -1;  // the connection being answered; closed under the mutex
        std::thread thread;
    };
    void serve(Device& device);

    std::string dir_;
    std::vector<Device> devices_;
    std::atomic<bool> stopping_{false};
};

}  // namespace bench
