// Shortens the client's answer limit for one test and restores the usual
// 2 s however the test ends, so a failed assertion cannot leak the short
// limit into later tests.
#pragma once

#include "ezusb/protocol.h"
#include "ezusb/testing.h"

namespace ezusb_test {

class AnswerLimit {
  public:
    explicit AnswerLimit(int ms) { ezusb::testing::setAnswerLimitMs(ms); }
    ~AnswerLimit() { ezusb::testing::setAnswerLimitMs(ezusb::kAnswerLimitMs); }
    AnswerLimit(const AnswerLimit&) = delete;
    AnswerLimit& operator=(const AnswerLimit&) = delete;
};

}  // namespace ezusb_test
