// qmusb-sim --control: commands and answers as JSON lines, for programs that
// drive the simulator (test harnesses, the pytest plugin). One object per
// line in each direction; every answer has "ok", events have "event".
#pragma once

#include <string>

#include "command.h"
#include "executor.h"
#include "json_line.h"
#include "qm/result.h"
#include "serving/log.h"

namespace sim {

// The command an object holds; the error is the reason, worded for the
// control mode. A board is a number `boards` serves, or a string: its
// bench name.
qm::Result<Command> parseControlObject(const JsonObject& object, const BoardNames& boards);

class Control {
  public:
    // Answers go to `log` as text.
    Control(Executor& executor, serving::Log& log) : executor_(executor), log_(log) {}

    // Runs one command line and prints its answer. False after "quit".
    bool execute(const std::string& line);

  private:
    Executor& executor_;
    serving::Log& log_;
};

}  // namespace sim
