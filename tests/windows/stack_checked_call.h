// Calls a function by address under an explicit calling convention and
// measures how far the stack pointer moved across the call. A callee built
// with another convention than the caller assumed leaves a drift of its own
// argument bytes; a matching one leaves none.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace qmwin {

enum class Convention { Stdcall, Cdecl };

struct CallOutcome {
    uint32_t eax;        // the callee's return register
    int32_t stackDrift;  // bytes ESP ended above (+) or below (-) where it started
};

constexpr int kMaxCallWords = 4;

// Pushes the argument words right to left, calls fn and, for Cdecl, removes
// the arguments as the caller. The caller's stack is restored either way.
CallOutcome callChecked(const void* fn, Convention convention,
                        std::initializer_list<uint32_t> args);

}  // namespace qmwin
