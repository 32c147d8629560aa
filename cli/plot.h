// The timing diagram of a recording, as a PNG image.
#pragma once

#include <string>

#include "recording.h"

namespace qmcli {

// Whether this qmusb was built with the drawing (it needs Qt's GUI module).
bool plotAvailable();

// Draws 16 input lanes and the output and enable words, 1200 x 580 pixels,
// without a display. False, with `error` set, when it cannot.
bool writePlot(const Recording& recording, const std::string& path, std::string* error);

}  // namespace qmcli
