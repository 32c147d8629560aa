// A device that answers with bytes the test scripts, however wrong, to see
// what the client makes of a broken or malformed answer.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

namespace ezusb_test {

class ScriptedServer {
  public:
    // Serves device `number` in the test's device directory. Answers the n-th
    // request on the first connection with replies[n], then keeps the
    // connection open (or closes it when `closeAfterReplies`).
    ScriptedServer(int number, std::vector<std::vector<uint8_t>> replies,
                   bool closeAfterReplies = false);
    ~ScriptedServer();

  private:
    void run();
    bool readRequest(int fd);

    std::vector<std::vector<uint8_t>> replies_;
    bool closeAfterReplies_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

// Response bytes with the header fields as given, then `data`.
std::vector<uint8_t> response(uint32_t magic, uint32_t result, uint32_t error, uint32_t bytes,
                              std::vector<uint8_t> data = {});

}  // namespace ezusb_test
