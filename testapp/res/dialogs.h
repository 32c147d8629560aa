// The program's three dialog templates.
#pragma once

#include "afx/resources.h"

namespace res {

extern const afx::DialogTemplate kAboutBox;
extern const afx::DialogTemplate kMainDialog;
extern const afx::DialogTemplate kConfigDialog;

// The copyright line of the about box and of the version block.
extern const char* const kCopyright;

}  // namespace res
