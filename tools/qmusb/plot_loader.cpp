// Finds and loads the plot module beside the program: QM_PLOT_MODULE is its
// path relative to the program's folder, the same in the build tree and
// wherever the tree is installed.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "plot.h"

namespace qmcli {

bool plotAvailable() {
#ifdef QM_PLOT_MODULE
    return true;
#else
    return false;
#endif
}

bool writePlot(const Recording& recording, const std::string& path, std::string* error) {
#ifdef QM_PLOT_MODULE
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        *error = "cannot find the plot module: where is this program?";
        return false;
    }
    std::string module(program, static_cast<size_t>(length));
    module = module.substr(0, module.rfind('/') + 1) + QM_PLOT_MODULE;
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
