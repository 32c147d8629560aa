// Test seams of the driver stand-in: what tests change of its timing and of
// its servers. Nothing outside the tests calls these.
#pragma once

namespace ezusb {
class DeviceServer;
}

namespace ezusb::testing {

// The client's answer limit; kAnswerLimitMs unless a test shortens it.
void setAnswerLimitMs(int ms);

// The next `count` thread starts of every server fail, as they do when the
// process may start no more threads.
void failThreadStarts(int count);

// Closes every open connection of `server` but keeps it listening.
void dropConnections(DeviceServer& server);

}  // namespace ezusb::testing
