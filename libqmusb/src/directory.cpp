/*
 * Finds which board numbers have a socket in the device directory and offers the lists through C
 * functions. A scan has the directory checked first, then keeps the entries that are sockets with
 * a parsable name; a second step probes each and separates served boards from stale sockets. A
 * missing directory counts as empty, while an unusable one is an error. Results are a snapshot, as
 * sockets can come and go between scan and probe.
 */
#include "directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "errors.h"
#include "ezusb/device_dir.h"
#include "liveness.h"
#include "qmusb.h"

namespace qmusb {

// Checks the directory again to word the problem; if the second check finds none, the state
// changed in between.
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
        // The directory can vanish after its check, which then counts as missing, not as an error.
        if (errno == ENOENT) return 0;
        return fail(QMUSB_ERR_DIRECTORY, "%s: device directory %s cannot be read (%s)", who,
                    dir.c_str(), std::strerror(errno));
    }
    while (dirent* entry = readdir(d)) {
        const std::optional<int> parsed = ezusb::parseSocketName(entry->d_name);
        if (!parsed) continue;
        const int number = *parsed;
        if (entry->d_type != DT_SOCK && entry->d_type != DT_UNKNOWN) continue;
        // Some file systems do not report entry types. lstat does not follow links, so a link to a
        // socket is skipped here just as it is when the type is known.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            const std::string path = dir + "/" + entry->d_name;
            if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        }
        numbers->push_back(number);
    }
    closedir(d);
    // readdir promises no order.
    std::sort(numbers->begin(), numbers->end());
    return 0;
}

int listServedBoards(const std::string& dir, const char* who, std::vector<int>* served,
                     std::vector<int>* stale) {
    std::vector<int> numbers;
    const int rc = listBoards(dir, who, &numbers);
    // Both lists are emptied before the error return, so callers never see old contents.
    served->clear();
    stale->clear();
    if (rc != 0) return rc;
    for (int n : numbers) {
        switch (probeSocket(ezusb::socketPath(dir, n))) {
            case Served::yes:
                served->push_back(n);
                break;
            case Served::stale:
                stale->push_back(n);
                break;
            // Counted in neither list.
            case Served::absent:
                break;
        }
    }
    return 0;
}

}  // namespace qmusb

using namespace qmusb;

namespace {

// Returns how many were found, not how many were written: with 5 boards and a count of 2, two
// numbers are stored and 5 is returned. NULL with a count of 0 just counts.
int listSome(int* numbers, size_t count, bool wantStale, const char* who) {
    if (numbers == nullptr && count != 0)
        return fail(QMUSB_ERR_ARGUMENT, "%s: numbers is NULL", who);
    std::vector<int> served;
    std::vector<int> stale;
    const int rc = listServedBoards(ezusb::deviceDirectory(), who, &served, &stale);
    if (rc != 0) return rc;
    const std::vector<int>& found = wantStale ? stale : served;
    for (size_t i = 0; i < found.size() && i < count; ++i) numbers[i] = found[i];
    return static_cast<int>(found.size());
}

}  // namespace

extern "C" int qmusb_list(int* numbers, size_t count) {
    return listSome(numbers, count, false, "list");
}

extern "C" int qmusb_list_stale(int* numbers, size_t count) {
    return listSome(numbers, count, true, "list stale");
}

extern "C" int qmusb_device_directory(char* path, size_t size) {
    const std::string dir = ezusb::deviceDirectory();
    // The size must include the terminating NUL, while the returned length leaves it out: a path
    // of 10 characters needs 11 bytes and returns 10.
    if (path == nullptr || size < dir.size() + 1) {
        return fail(QMUSB_ERR_ARGUMENT, "device directory: %s needs %zu bytes, %zu given",
                    dir.c_str(), dir.size() + 1, path == nullptr ? size_t{0} : size);
    }
    std::memcpy(path, dir.c_str(), dir.size() + 1);
    return static_cast<int>(dir.size());
}
