// In-process GUI tests: one offscreen QApplication, named as the program.
#include <gtest/gtest.h>

#include "afx/testing.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    afx::testing::InitGui("QMUsbTest");
    return RUN_ALL_TESTS();
}
