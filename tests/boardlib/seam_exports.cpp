// The platform layer's record of pauses, for the tests that load the library
// with dlopen: this build of it exports the record beside the library's own
// functions. The shipped library keeps no record and exports none.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "win32/testing.h"

#define QM_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Records from the library's load to its unload.
win32::testing::SleepRecorder recorder;

}  // namespace

// Copies up to `capacity` durations, in call order; returns how many there are.
QM_TEST_EXPORT size_t QmTest_Pauses(uint32_t* into, size_t capacity) {
    const std::vector<DWORD> pauses = recorder.pauses();
    for (size_t i = 0; i < pauses.size() && i < capacity; ++i) into[i] = pauses[i];
    return pauses.size();
}

QM_TEST_EXPORT void QmTest_ClearPauses() {
    recorder.clear();
}
