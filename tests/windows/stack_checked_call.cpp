/*
 * Makes one 32-bit x86 call through inline assembly and records the return register and the stack
 * pointer on either side of it. callChecked packs the target, the argument words and the caller's
 * cleanup size into a CallFrame; the assembly takes its operands from that block and stores its
 * results there.
 */
#include "stack_checked_call.h"

#include <cstddef>
#include <stdexcept>

namespace qmwin {

namespace {

// Everything the call needs sits in one block reached through EBX, which
// both conventions preserve: operands addressed relative to ESP would move
// with every push.
struct CallFrame {
    const void* fn;
    uint32_t wordCount;
    uint32_t callerCleanup;
    uint32_t args[kMaxCallWords];
    uint32_t eax;
    uint32_t espBefore;
    uint32_t espAfter;
};

}  // namespace

CallOutcome callChecked(const void* fn, Convention convention,
                        std::initializer_list<uint32_t> args) {
    // Checked before the copy below, since args in the frame has room for kMaxCallWords words.
    if (args.size() > kMaxCallWords) throw std::invalid_argument("too many argument words");
    CallFrame frame{};
    frame.fn = fn;
    frame.wordCount = static_cast<uint32_t>(args.size());
    // Two words give 8 bytes for a Cdecl caller to remove, and 0 for Stdcall, where the callee
    // removes them.
    frame.callerCleanup = convention == Convention::Cdecl ? 4 * frame.wordCount : 0;
    uint32_t i = 0;
    for (uint32_t word : args) frame.args[i++] = word;

    // With a count of 2, ECX selects args[1] and then args[0]; a count of 0 skips the pushes. ESP
    // is reloaded from espBefore last, after the measured value is stored, so a drift does not
    // reach the surrounding code.
    asm volatile(
        "movl %%esp, %c[before](%%ebx)\n\t"
        "movl %c[count](%%ebx), %%ecx\n\t"
        "1:\n\t"
        "jecxz 2f\n\t"
        "pushl %c[args]-4(%%ebx,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%c[fn](%%ebx)\n\t"
        "addl %c[cleanup](%%ebx), %%esp\n\t"
        "movl %%eax, %c[eax](%%ebx)\n\t"
        "movl %%esp, %c[after](%%ebx)\n\t"
        "movl %c[before](%%ebx), %%esp\n\t"
        :
        : "b"(&frame), [fn] "i"(offsetof(CallFrame, fn)),
          [count] "i"(offsetof(CallFrame, wordCount)),
          [cleanup] "i"(offsetof(CallFrame, callerCleanup)), [args] "i"(offsetof(CallFrame, args)),
          [eax] "i"(offsetof(CallFrame, eax)), [before] "i"(offsetof(CallFrame, espBefore)),
          [after] "i"(offsetof(CallFrame, espAfter))
        : "eax", "ecx", "edx", "memory", "cc");

    // A two-word stdcall callee called as Cdecl has its arguments removed twice, which gives +8.
    // In the opposite case the unsigned difference is 0xFFFFFFF8, and the cast makes it -8.
    return {frame.eax, static_cast<int32_t>(frame.espAfter - frame.espBefore)};
}

}  // namespace qmwin
