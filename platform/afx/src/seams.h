// What the test seams switch on; all off in the shipped program.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "afx/win_types.h"

class CDialog;

namespace afx::detail {

struct MessageBoxCall {
    std::string caption;
    std::string text;
    UINT type;
    bool onGuiThread;
};

struct Seams {
    bool manualTimers = false;                // GUI thread only
    std::function<void(CDialog&)> modalHook;  // GUI thread only
    std::mutex recorderMutex;                 // message boxes come from any thread
    // Returns true when the box is answered at once and not shown.
    std::function<bool(const MessageBoxCall&)> recorder;
};

Seams& TestSeams();

}  // namespace afx::detail
