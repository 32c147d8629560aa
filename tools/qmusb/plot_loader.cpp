// Finds and loads the plot module beside the program: QM_PLOT_MODULE is its
// path relative to the program's folder, the same in the build tree and
// wherever the tree is installed.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "plot.h"

namespace qmcli {

namespace {

#ifdef QM_PLOT_MODULE
// The module's path, beside this program; false when it cannot be told.
bool modulePath(std::string* module) {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        return false;
    }
    *module = std::string(program, static_cast<size_t>(length));
    *module = module->substr(0, module->rfind('/') + 1) + QM_PLOT_MODULE;
    return true;
}
#endif

}  // namespace

bool plotAvailable(std::string* why) {
#ifdef QM_PLOT_MODULE
    std::string module;
    if (!modulePath(&module)) {
        *why = "cannot find the plot module: where is this program?";
        return false;
    }
    if (access(module.c_str(), R_OK) != 0) {
        // A package of its own, so that the tools install without Qt.
        *why = "the plot module " + module + " is not installed (Debian package quillmarusb-plot)";
        return false;
    }
    return true;
#else
    *why = "this qmusb was built without Qt's GUI module, which draws it";
    return false;
#endif
}

bool writePlot(const Recording& recording, const std::string& path, std::string* error) {
#ifdef QM_PLOT_MODULE
    std::string module;
    if (!modulePath(&module)) {
        *error = "cannot find the plot module: where is this program?";
        return false;
    }
    // Never closed: Qt's GUI module does not unload cleanly.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load the plot module: " + std::string(reason != nullptr ? reason : module);
        return false;
    }
    const auto draw =
        reinterpret_cast<decltype(&qmcli_write_plot)>(dlsym(handle, "qmcli_write_plot"));
    if (draw == nullptr) {
        *error = module + ": no qmcli_write_plot";
        return false;
    }
    return draw(recording, path, error);
#else
    (void)recording;
    (void)path;
    *error = "this qmusb was built without plots";
    return false;
#endif
}

}  // namespace qmcli
