// The timing diagram of a recording, as a PNG image. It is drawn with Qt's
// GUI module in a module of its own (qmusb-plot.so), loaded only when a
// recording is drawn: every other run of qmusb starts without Qt.
#pragma once

#include <string>

#include "recording.h"

// The module's one entry point.
extern "C" bool qmcli_write_plot(const qmcli::Recording& recording, const std::string& path,
                                 std::string* error);

namespace qmcli {

// Whether the drawing is there: built (it needs Qt's GUI module) and its
// module installed. `why` says what is missing when not.
bool plotAvailable(std::string* why);

// Draws 16 input lanes and the output and enable words, 1200 x 580 pixels,
// without a display. False, with `error` set, when it cannot.
bool writePlot(const Recording& recording, const std::string& path, std::string* error);

}  // namespace qmcli
