// In-process GUI tests: one offscreen QApplication, named as the program.
#include <gtest/gtest.h>

#include "afx/testing.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (the build does, to register them) needs no GUI.
    if (!testing::GTEST_FLAG(list_tests)) afx::testing::InitGui("QMUsbTest");
    return RUN_ALL_TESTS();
}
