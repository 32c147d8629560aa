#include "directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "errors.h"
#include "ezusb/device_dir.h"
#include "qmusb.h"

namespace qmusb {

int directoryFailed(const std::string& dir, const char* who) {
    const std::string problem = ezusb::deviceDirectoryProblem(dir);
    return fail(QMUSB_ERR_DIRECTORY, "%s: device directory %s %s", who, dir.c_str(),
                problem.empty() ? "changed while it was used" : problem.c_str());
}

int listBoards(const std::string& dir, const char* who, std::vector<int>* numbers) {
    numbers->clear();
    int lookup = 0;
    if (!ezusb::deviceDirectoryIsSafe(dir, &lookup)) {
        if (lookup == ENOENT) return 0;
        return directoryFailed(dir, who);
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        if (errno == ENOENT) return 0;
        return fail(QMUSB_ERR_DIRECTORY, "%s: device directory %s cannot be read (%s)", who,
                    dir.c_str(), std::strerror(errno));
    }
    while (dirent* entry = readdir(d)) {
        const std::optional<int> parsed = ezusb::parseSocketName(entry->d_name);
        if (!parsed) continue;
        const int number = *parsed;
        if (entry->d_type != DT_SOCK && entry->d_type != DT_UNKNOWN) continue;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            const std::string path = dir + "/" + entry->d_name;
            if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        }
        numbers->push_back(number);
    }
    closedir(d);
    std::sort(numbers->begin(), numbers->end());
    return 0;
}

}  // namespace qmusb

using namespace qmusb;

extern "C" int qmusb_list(int* numbers, size_t count) {
    if (numbers == nullptr && count != 0) return fail(QMUSB_ERR_ARGUMENT, "list: numbers is NULL");
    std::vector<int> found;
    const int rc = listBoards(ezusb::deviceDirectory(), "list", &found);
    if (rc != 0) return rc;
    for (size_t i = 0; i < found.size() && i < count; ++i) numbers[i] = found[i];
    return static_cast<int>(found.size());
}

extern "C" int qmusb_device_directory(char* path, size_t size) {
    const std::string dir = ezusb::deviceDirectory();
    if (path == nullptr || size < dir.size() + 1) {
        return fail(QMUSB_ERR_ARGUMENT, "device directory: %s needs %zu bytes, %zu given",
                    dir.c_str(), dir.size() + 1, path == nullptr ? size_t{0} : size);
    }
    std::memcpy(path, dir.c_str(), dir.size() + 1);
    return static_cast<int>(dir.size());
}
