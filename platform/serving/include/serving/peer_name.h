// Who a peer is, in the words a refused claimer is told: the process and
// user SO_PEERCRED gave, and its program as /proc shows it.
#pragma once

#include <cstdint>
#include <string>

namespace serving {

// "pid 4242, uid 1000: qmusb write 0 00A5 --hold 3s"; for sshd, "a forward
// through OpenSSH (sshd pid 4242, uid 1000)", since the driver is on the
// other end of the link. A process that has gone is named by its ids only.
std::string peerName(int32_t pid, uint32_t uid);

}  // namespace serving
