// The export table as a run-time caller sees it, and on 32 bits each export's
// calling convention checked by the stack pointer across a call (x86-64 has
// only one).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dll_fixture.h"
#include "quillmar_exports.h"
#include "stack_checked_call.h"

namespace qmwin {
namespace {

#ifndef _WIN64
int __stdcall addStdcall(int a, int b) {
    return a + b;
}
int __cdecl addCdecl(int a, int b) {
    return a + b;
}

// The detector itself: a wrong convention must show up as a drift.
TEST(StackCheckedCall, SeesTheArgumentBytesOfAWrongConvention) {
    struct Case {
        const void* fn;
        Convention as;
        int32_t drift;
    } cases[] = {
        {reinterpret_cast<const void*>(&addStdcall), Convention::Stdcall, 0},
        {reinterpret_cast<const void*>(&addCdecl), Convention::Cdecl, 0},
        {reinterpret_cast<const void*>(&addStdcall), Convention::Cdecl, +8},
        {reinterpret_cast<const void*>(&addCdecl), Convention::Stdcall, -8},
    };
    for (const Case& c : cases) {
        CallOutcome out = callChecked(c.fn, c.as, {2, 40});
        EXPECT_EQ(out.eax, 42u);
        EXPECT_EQ(out.stackDrift, c.drift);
    }
}
#endif

using Exports = DllTest;

TEST_F(Exports, EveryNameOfTheTableResolves) {
    for (const ExportedFunction& e : kExports) {
        EXPECT_NE(GetProcAddress(dll.module(), e.name), nullptr) << e.name;
    }
}

// Other spellings a caller might try: of the plain name, the decorated name
// and either of them with or without the underscore, all but the exported one.
std::vector<std::string> otherSpellings() {
    std::vector<std::string> names = {"DllMain", "_DllMain@12", "DllMain@12", "IntrPollThread"};
    for (const ExportedFunction& e : kExports) {
        const std::string plain = e.plain;
        const std::string decorated = plain + "@" + std::to_string(4 * e.argWords);
        for (const std::string& name : {plain, "_" + plain, decorated, "_" + decorated}) {
            if (name != e.name) names.push_back(name);
        }
    }
    return names;
}

TEST_F(Exports, NoOtherSpellingResolves) {
    for (const std::string& name : otherSpellings()) {
        EXPECT_EQ(GetProcAddress(dll.module(), name.c_str()), nullptr) << name;
    }
}

#ifndef _WIN64
TEST_F(Exports, EveryExportKeepsTheStackPointerOfItsConvention) {
    char text[64];
    const auto textWord = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text));
    for (const ExportedFunction& e : kExports) {
        const void* fn = reinterpret_cast<const void*>(GetProcAddress(dll.module(), e.name));
        ASSERT_NE(fn, nullptr) << e.name;
        // Board 0, then 0 or the text buffer; with the flag at 0 the wait ends at once.
        const bool takesText = std::strstr(e.name, "_Get") != nullptr;
        CallOutcome out;
        switch (e.argWords) {
            case 0:
                out = callChecked(fn, e.convention, {});
                break;
            case 1:
                out = callChecked(fn, e.convention, {0});
                break;
            default:
                out = callChecked(fn, e.convention, {0, takesText ? textWord : 0u});
                break;
        }
        EXPECT_EQ(out.stackDrift, 0) << e.name;
    }
}
#endif

}  // namespace
}  // namespace qmwin
