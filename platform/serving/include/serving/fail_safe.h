// What a server does for a board whose last client has gone: a program that
// died (SIGKILL, abort) ran no close, and its board would keep driving what
// it last wrote.
#pragma once

#include <string>

#include "ezusb/board_device.h"

namespace serving {

// Reads the board's status packet; when its output-enable word is not 0,
// writes output-enable 0 and then output 0, as the library's close does.
// The line to log: "" when the outputs were off already.
std::string disableOutputs(ezusb::BoardDevice& board);

}  // namespace serving
