// The one device name form there is.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "ezusb/device_dir.h"

namespace {

// One row of the table. The number counts only when the name is accepted; refused rows carry 0 as
// filler.
struct NameCase {
    const char* name;
    bool accepted;
    int number;
};

// Called by GoogleTest to print a parameter. The null row needs its own text, since streaming a
// null char pointer is undefined.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << (c.name != nullptr ? c.name : "null");
}

class DeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceName, Parses) {
    const NameCase& c = GetParam();
    const std::optional<int> number = ezusb::parseDeviceName(c.name);
    EXPECT_EQ(number.has_value(), c.accepted);
    // The optional is read only when it holds a value. A wrong acceptance has already been
    // reported by the check above.
    if (c.accepted && number) {
        EXPECT_EQ(*number, c.number);
    }
}

// In memory the accepted form is two backslashes, a dot, a backslash, then the stem and the
// number. The largest int, 2147483647, is accepted and one more is refused, as is a number too
// long for 64 bits. Leading zeros, signs and spaces are refused, so each number has one spelling.
INSTANTIATE_TEST_SUITE_P(
    Names, DeviceName,
    ::testing::Values(NameCase{"\\\\.\\EzUsb-0", true, 0}, NameCase{"\\\\.\\EzUsb-7", true, 7},
                      NameCase{"\\\\.\\EzUsb-10", true, 10},
                      NameCase{"\\\\.\\EzUsb-2147483647", true, 2147483647},
                      NameCase{"\\\\.\\EzUsb-2147483648", false, 0},
                      NameCase{"\\\\.\\EzUsb-99999999999999999999", false, 0},
                      NameCase{"\\\\.\\EzUsb-00", false, 0}, NameCase{"\\\\.\\EzUsb-01", false, 0},
                      NameCase{"\\\\.\\EzUsb-+1", false, 0}, NameCase{"\\\\.\\EzUsb--1", false, 0},
                      NameCase{"\\\\.\\EzUsb-", false, 0}, NameCase{"\\\\.\\EzUsb-1x", false, 0},
                      NameCase{"\\\\.\\EzUsb-1 ", false, 0}, NameCase{"\\\\.\\EzUsb- 1", false, 0},
                      NameCase{"\\\\.\\ezusb-1", false, 0}, NameCase{"\\\\.\\EzUsb1", false, 0},
                      NameCase{"\\.\\EzUsb-1", false, 0}, NameCase{"EzUsb-1", false, 0},
                      NameCase{"", false, 0}, NameCase{nullptr, false, 0}));

// A socket's name is the device name without its namespace, read alike:
// each name as a socket name reads as it does with the namespace before it,
// and each device name without its namespace as the device name does.
TEST_P(DeviceName, ReadsAsASocketNameAsWithTheNamespace) {
    const NameCase& c = GetParam();
    // Null is handled first because it cannot be appended to a string below.
    if (c.name == nullptr) {
        EXPECT_EQ(ezusb::parseSocketName(c.name), std::nullopt);
        return;
    }
    const std::string ns = "\\\\.\\";
    // Only agreement is checked, not a fixed result. For the row EzUsb-1, which is refused as a
    // device name, both sides must read 1.
    EXPECT_EQ(ezusb::parseSocketName(c.name), ezusb::parseDeviceName((ns + c.name).c_str()));
    // The pointer is moved forward only when the four characters of the namespace are really
    // there, so it cannot run past the end of a shorter name.
    if (std::string(c.name).compare(0, ns.size(), ns) == 0) {
        EXPECT_EQ(ezusb::parseSocketName(c.name + ns.size()), ezusb::parseDeviceName(c.name));
    }
}

TEST(SocketName, IsTheStemAndTheNumber) {
    EXPECT_EQ(ezusb::parseSocketName("EzUsb-1"), 1);
    // A lock file's name must not read as a socket, so nothing may follow the digits.
    EXPECT_EQ(ezusb::parseSocketName("EzUsb-1.lock"), std::nullopt);
    EXPECT_EQ(ezusb::parseSocketName(ezusb::deviceName(12).c_str()), 12);
}

TEST(SocketPath, IsTheDeviceNumberInTheDirectory) {
    EXPECT_EQ(ezusb::socketPath("/run/user/1000/ezusb", 3), "/run/user/1000/ezusb/EzUsb-3");
}

}  // namespace
