// Test main for the bridge's tests: runs the tests under the umockdev preload
// library, which emulates the USB devices, re-executing itself when started
// without it (ctest, a developer's shell).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kPreload[] = "libumockdev-preload.so.0";

void appendOption(const char* variable, const char* option) {
    const char* old = std::getenv(variable);
    std::string value = old != nullptr && old[0] != '\0' ? std::string(old) + ":" + option : option;
    setenv(variable, value.c_str(), 1);
}

bool preloaded() {
    void* library = dlopen(kPreload, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// umockdev's worker thread, GLib and libudev (under libusb) are not built
// with ThreadSanitizer, which cannot see their own locking; umockdev's preload
// library hides some descriptor closes from it.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libudev.so.1\n"
           "race:libumockdev.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "called_from_lib:libumockdev-preload.so.0\n";
}
#endif

int main(int argc, char** argv) {
    if (!preloaded()) {
        if (std::getenv("QM_UMOCKDEV_REEXEC") != nullptr) {
            std::fprintf(stderr, "%s did not load; is umockdev installed?\n", kPreload);
            return 1;
        }
        setenv("QM_UMOCKDEV_REEXEC", "1", 1);
        const char* old = std::getenv("LD_PRELOAD");
        std::string preload = kPreload;
        if (old != nullptr && old[0] != '\0') preload += std::string(":") + old;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        // The sanitizer runtimes want to be first in the library list; the
        // preload library comes before them, which they tolerate when told.
        appendOption("ASAN_OPTIONS", "verify_asan_link_order=0");
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "cannot re-execute under %s: %s\n", kPreload, std::strerror(errno));
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
