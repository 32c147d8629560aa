#include "qm/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct Refused {
    std::string message;
    bool retry = false;
};

TEST(Result, HoldsAMoveOnlyValueOrTheErrorAndWhatElseItCarries) {
    qm::Result<std::unique_ptr<int>> made(std::make_unique<int>(7));
    ASSERT_TRUE(made);
    EXPECT_EQ(made.error(), "");
    std::unique_ptr<int> taken = std::move(made.value());
    EXPECT_EQ(*taken, 7);

    const qm::Result<int, Refused> refused(Refused{"device 3 is busy", true});
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), "device 3 is busy");
    EXPECT_TRUE(refused.failure().retry);
}

// Using a value that is not there is the caller's mistake, told with the
// error it overlooked rather than read from nowhere.
TEST(Result, TheValueOfAFailureThrowsWithItsError) {
    qm::Status failed = qm::Error{"cannot open /x: No such file or directory"};
    try {
        failed.value();
        FAIL() << "no throw";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot open /x"), std::string::npos) << e.what();
    }
}

}  // namespace
