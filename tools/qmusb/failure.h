// The one way a command says why it failed: "qmusb: MESSAGE" on standard
// error, or under --json one line holding a JSON object, so that a script
// reading JSON need not parse text. Notes (holding, let go) stay text.
#pragma once

#include <string>

namespace qmcli {

// From now on failures are JSON objects, naming `command`.
void failuresAsJson(const char* command);

// Prints the failure; `status` is the exit status it leads to.
void sayFailure(const std::string& message, int status);

}  // namespace qmcli
