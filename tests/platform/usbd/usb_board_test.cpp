// Opening a board: the interface claimed, a kernel driver moved aside and
// given back, the pipes of the current alternate setting.
#include "usb_board.h"

#include <gtest/gtest.h>

#include "usb_fixture.h"

namespace usbd_test {
namespace {

using UsbBoardTest = UsbFixture;

// Keeps the order of pipes(), because a pipe's number is its index there.
std::vector<uint8_t> endpointsOf(const usbd::UsbBoard& board) {
    std::vector<uint8_t> endpoints;
    for (const usbd::Pipe& pipe : board.pipes()) endpoints.push_back(pipe.endpoint);
    return endpoints;
}

TEST_F(UsbBoardTest, PipesAreTheEndpointsInDescriptorOrder) {
    EmulatedConfig config;
    // IN comes before OUT and 0x81 comes last, so sorting by address or by direction would give
    // another list.
    config.interfaces = {{0, {{{0x86, 2}, {0x02, 2}, {0x81, 3}}}}};
    EmulatedBoard& board = bed.plug(config);
    ASSERT_NO_FATAL_FAILURE(openOrFail(board));
    EXPECT_EQ(endpointsOf(*usb), (std::vector<uint8_t>{0x86, 0x02, 0x81}));
    EXPECT_EQ(usb->pipes()[2].type, LIBUSB_TRANSFER_TYPE_INTERRUPT);
    // One setting: nothing to ask the board.
    EXPECT_TRUE(board.controls().empty());
}

TEST_F(UsbBoardTest, PipesFollowTheSettingTheBoardIsIn) {
    EmulatedConfig config;
    // The two settings share no endpoint address, so pipes taken from setting 0 would show at once
    // as 0x02, 0x86.
    config.interfaces = {{0, {{{0x02, 2}, {0x86, 2}}, {{0x81, 3}, {0x04, 2}, {0x83, 2}}}}};
    config.currentSetting = 1;
    EmulatedBoard& board = bed.plug(config);
    ASSERT_NO_FATAL_FAILURE(openOrFail(board));
    EXPECT_EQ(usb->alternateSetting(), 1);
    EXPECT_EQ(endpointsOf(*usb), (std::vector<uint8_t>{0x81, 0x04, 0x83}));
    // With two settings the descriptors cannot tell which one is active, so opening costs exactly
    // one control transfer. Its setup packet reads: 0x81 for a standard request to an interface
    // with data coming in, 0x0A for GET_INTERFACE, value 0, interface 0, length 1.
    ASSERT_EQ(board.controls().size(), 1u);
    // GET_INTERFACE of interface 0.
    EXPECT_EQ(board.controls()[0].bytes, (std::vector<uint8_t>{0x81, 0x0A, 0, 0, 0, 0, 1, 0}));
}

TEST_F(UsbBoardTest, ClaimsTheInterfaceNamed) {
    EmulatedConfig config;
    // Each interface has its own endpoints, so the pipe list also proves which interface was
    // opened.
    config.interfaces = {{0, {{{0x02, 2}}}}, {1, {{{0x84, 2}, {0x05, 2}}}}};
    EmulatedBoard& board = bed.plug(config);
    ASSERT_NO_FATAL_FAILURE(openOrFail(board, 1));
    EXPECT_TRUE(board.claimed(1));
    EXPECT_FALSE(board.claimed(0));
    EXPECT_EQ(endpointsOf(*usb), (std::vector<uint8_t>{0x84, 0x05}));
    // Destroying the board object is what releases the interface; the counts in the emulated board
    // outlive it.
    usb.reset();
    EXPECT_FALSE(board.claimed(1));
    EXPECT_EQ(board.counts().releases, 1);
}

TEST_F(UsbBoardTest, MovesAKernelDriverAsideAndGivesItBack) {
    EmulatedConfig config;
    config.kernelDriverBound = true;
    EmulatedBoard& board = bed.plug(config);
    ASSERT_NO_FATAL_FAILURE(openOrFail(board));
    EXPECT_TRUE(usb->detachedKernelDriver());
    EXPECT_TRUE(board.claimed(0));
    EXPECT_FALSE(board.kernelDriverBound());
    EXPECT_EQ(board.counts().detaches, 1);

    // The kernel driver comes back only after the claim is gone, so both are checked after the
    // same reset.
    usb.reset();
    EXPECT_FALSE(board.claimed(0));
    EXPECT_TRUE(board.kernelDriverBound());
    EXPECT_EQ(board.counts().reattaches, 1);
}

TEST_F(UsbBoardTest, NoKernelDriverIsNothingToDetach) {
    EmulatedBoard& board = bed.plug(EmulatedConfig{});
    ASSERT_NO_FATAL_FAILURE(openOrFail(board));
    EXPECT_FALSE(usb->detachedKernelDriver());
    EXPECT_EQ(board.counts().detaches, 0);
    // Closing must not hand the interface to a driver that was not there at the start.
    usb.reset();
    EXPECT_EQ(board.counts().reattaches, 0);
}

TEST_F(UsbBoardTest, RefusesWithAReasonWhenTheInterfaceIsMissing) {
    EmulatedConfig config;
    // The numbers have a gap: the second interface in the list is number 2. Asking for 1 must
    // therefore fail, where a lookup by list index would open interface 2.
    config.interfaces = {{0, {{{0x02, 2}}}}, {2, {{{0x86, 2}}}}};
    EmulatedBoard& board = bed.plug(config);
    std::string error;
    EXPECT_FALSE(open(board, 1, &error));
    EXPECT_NE(error.find("no interface 1 (its interfaces: 0, 2)"), std::string::npos) << error;
    // The missing interface is noticed in the descriptors, before anything is claimed.
    EXPECT_EQ(board.counts().claims, 0);
}

TEST_F(UsbBoardTest, RefusesASettingItsDescriptorsDoNotHave) {
    EmulatedConfig config;
    config.interfaces = {{0, {{{0x02, 2}}, {{0x86, 2}}}}};
    // The descriptors hold settings 0 and 1, yet the board answers 5, so there is no endpoint list
    // to build pipes from.
    config.currentSetting = 5;
    EmulatedBoard& board = bed.plug(config);
    std::string error;
    EXPECT_FALSE(open(board, 0, &error));
    EXPECT_NE(error.find("alternate setting 5"), std::string::npos) << error;
    // Nothing stays claimed after a failed open.
    EXPECT_FALSE(board.claimed(0));
}

}  // namespace
}  // namespace usbd_test
