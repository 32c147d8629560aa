// What the test seams switch on; all off in the shipped program.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "afx/testing.h"

class CDialog;

namespace afx::detail {

struct Seams {
    bool manualTimers = false;                // GUI thread only
    std::function<void(CDialog&)> modalHook;  // GUI thread only
    std::mutex recorderMutex;                 // message boxes come from any thread
    // Returns true when the box is answered at once and not shown.
    std::function<bool(const testing::RecordedBox&)> recorder;
};

Seams& TestSeams();

}  // namespace afx::detail
