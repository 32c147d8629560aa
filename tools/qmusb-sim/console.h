// The console: command lines of words on standard input, parsed into the
// one command model and answered in words.
#pragma once

#include <optional>
#include <string>

#include "command.h"
#include "executor.h"
#include "qm/result.h"
#include "serving/log.h"

namespace sim {

// The command a line holds, nullopt for an empty one; the error is the
// reason, worded for the console. A board is a number `boards` serves or
// its bench name.
qm::Result<std::optional<Command>> parseConsoleLine(const std::string& line,
                                                    const BoardNames& boards);

class Console {
  public:
    Console(Executor& executor, serving::Log& log) : executor_(executor), log_(log) {}

    // Runs one command line and prints its answer. False after `quit`.
    bool execute(const std::string& line);

  private:
    Executor& executor_;
    serving::Log& log_;
};

}  // namespace sim
