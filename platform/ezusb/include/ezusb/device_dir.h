// Where boards appear: the device directory and the socket of each device.
#pragma once

#include <optional>
#include <string>

#include "qm/result.h"

namespace ezusb {

// $XDG_RUNTIME_DIR/ezusb when XDG_RUNTIME_DIR is set and not empty, otherwise
// /tmp/ezusb-<uid>. Looked up afresh on every call.
std::string deviceDirectory();

// True when `dir` is a directory owned by the calling user with no group or
// other permission bits. Does not follow a symlink. When `dir` cannot be
// looked at (missing, say), *lookupErrno gets why; otherwise 0.
bool deviceDirectoryIsSafe(const std::string& dir, int* lookupErrno = nullptr);

// Why `dir` fails that check, as words that follow its path ("does not
// exist", "has mode 0755; ..."); empty when it passes.
std::string deviceDirectoryProblem(const std::string& dir);

// Creates the device directory (and its parent for the XDG form is expected
// to exist) with mode 0700 when missing; fails when it exists but fails the
// safety check or cannot be created.
qm::Status ensureDeviceDirectory(const std::string& dir);

// Parses "\\.\EzUsb-<n>": n decimal, no sign, no leading zeros, fits an int.
std::optional<int> parseDeviceName(const char* name);
// Parses "EzUsb-<n>", a socket's name in the device directory, alike.
std::optional<int> parseSocketName(const char* name);

// "EzUsb-<n>": device n's socket in the device directory, and the name its
// servers' log lines start with.
std::string deviceName(int number);
// "\\.\EzUsb-<n>", as the library names device n.
std::string win32DeviceName(int number);

// D/EzUsb-<n>.
std::string socketPath(const std::string& dir, int number);

}  // namespace ezusb
