// Where boards appear, and the checks that keep another user from planting a
// device there.
#include "ezusb/device_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ezusb/ioctl.h"

namespace ezusb {

namespace {

constexpr char kNamespace[] = EZUSB_DEVICE_NAMESPACE;
constexpr char kStem[] = EZUSB_DEVICE_STEM;

std::string octal(mode_t mode) {
    char text[8];
    snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 0777));
    return text;
}

// The one safety rule. The error is the reason, for the servers' messages;
// *lookupErrno gets lstat's errno when the directory cannot be looked at (0
// otherwise).
qm::Status checkDirectory(const std::string& dir, int* lookupErrno = nullptr) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (lookupErrno != nullptr) *lookupErrno = errno;
        return qm::Error{std::strerror(errno)};
    }
    if (lookupErrno != nullptr) *lookupErrno = 0;
    if (S_ISLNK(st.st_mode)) return qm::Error{"is a symbolic link"};
    if (!S_ISDIR(st.st_mode)) return qm::Error{"is not a directory"};
    if (st.st_uid != geteuid()) {
        return qm::Error{"is owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
                         std::to_string(geteuid())};
    }
    if ((st.st_mode & 077) != 0) {
        return qm::Error{"has mode " + octal(st.st_mode) +
                         "; it must have no group or other permission"};
    }
    return qm::Done{};
}

}  // namespace

std::string deviceDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') {
        return std::string(runtime) + "/ezusb";
    }
    return "/tmp/ezusb-" + std::to_string(geteuid());
}

bool deviceDirectoryIsSafe(const std::string& dir, int* lookupErrno) {
    return static_cast<bool>(checkDirectory(dir, lookupErrno));
}

std::string deviceDirectoryProblem(const std::string& dir) {
    int lookup = 0;
    const qm::Status checked = checkDirectory(dir, &lookup);
    if (checked) return "";
    if (lookup == ENOENT) return "does not exist";
    if (lookup != 0) return "cannot be looked at (" + checked.error() + ")";
    return checked.error();
}

qm::Status ensureDeviceDirectory(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) == 0) {
        // The umask may have taken owner bits away; set exactly 0700 on the
        // directory just made, never through a link.
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || fchmod(fd, 0700) != 0) {
            const std::string reason = std::strerror(errno);
            if (fd >= 0) close(fd);
            return qm::Error{dir + ": " + reason};
        }
        close(fd);
    } else if (errno != EEXIST) {
        return qm::Error{"cannot create " + dir + ": " + std::strerror(errno)};
    }
    // Whether we made it or found it (in /tmp perhaps made by someone else),
    // it must pass the same check a client applies.
    const qm::Status checked = checkDirectory(dir);
    if (!checked) return qm::Error{dir + " " + checked.error()};
    return qm::Done{};
}

std::optional<int> parseDeviceName(const char* name) {
    const size_t prefix = sizeof kNamespace - 1;
    if (name == nullptr || std::strncmp(name, kNamespace, prefix) != 0) return std::nullopt;
    return parseSocketName(name + prefix);
}

std::optional<int> parseSocketName(const char* name) {
    const size_t prefix = sizeof kStem - 1;
    if (name == nullptr || std::strncmp(name, kStem, prefix) != 0) return std::nullopt;
    const char* digits = name + prefix;
    if (digits[0] == '\0') return std::nullopt;
    if (digits[0] == '0' && digits[1] != '\0') return std::nullopt;
    long long value = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) return std::nullopt;
    }
    return static_cast<int>(value);
}

std::string deviceName(int number) {
    return EZUSB_DEVICE_STEM + std::to_string(number);
}

std::string win32DeviceName(int number) {
    return EZUSB_DEVICE_NAMESPACE + deviceName(number);
}

std::string socketPath(const std::string& dir, int number) {
    return dir + "/" + deviceName(number);
}

}  // namespace ezusb
