// The export table as a run-time caller sees it, and each export's calling
// convention checked by the stack pointer across a call.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dll_fixture.h"
#include "quillmar_exports.h"
#include "stack_checked_call.h"

namespace qmwin {
namespace {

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

using Exports = DllTest;

TEST_F(Exports, EveryNameOfTheTableResolves) {
    for (const ExportedFunction& e : kExports) {
        EXPECT_NE(GetProcAddress(dll.module(), e.name), nullptr) << e.name;
    }
}

// Other spellings a caller might try: the undecorated name, the decoration
// without its underscore, an underscore on a cdecl name.
std::vector<std::string> otherSpellings() {
    std::vector<std::string> names = {"DllMain", "_DllMain@12", "DllMain@12", "IntrPollThread"};
    for (const ExportedFunction& e : kExports) {
        std::string name = e.name;
        if (e.convention == Convention::Stdcall) {
            std::string bare = name.substr(1, name.find('@') - 1);
            names.push_back(bare);
            names.push_back("_" + bare);
            names.push_back(name.substr(1));
        } else {
            names.push_back("_" + name);
            names.push_back("_" + name + "@" + std::to_string(4 * e.argWords));
            names.push_back(name + "@" + std::to_string(4 * e.argWords));
        }
    }
    return names;
}

TEST_F(Exports, NoOtherSpellingResolves) {
    for (const std::string& name : otherSpellings()) {
        EXPECT_EQ(GetProcAddress(dll.module(), name.c_str()), nullptr) << name;
    }
}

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

}  // namespace
}  // namespace qmwin
