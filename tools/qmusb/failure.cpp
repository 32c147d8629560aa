/*
 * Prints failures to standard error in the form last chosen for the whole process.
 */
#include "failure.h"

#include <cstdio>

#include "qm/json.h"

namespace qmcli {

namespace {

// Null means plain text. Only the pointer is kept, so the name must outlive later failures.
const char* jsonCommand = nullptr;

}  // namespace

void failuresAsJson(const char* command) {
    jsonCommand = command;
}

void sayFailure(const std::string& message, int status) {
    if (jsonCommand == nullptr) {
        std::fprintf(stderr, "qmusb: %s\n", message.c_str());
        return;
    }
    std::fprintf(stderr, "{\"command\": %s, \"error\": %s, \"status\": %d}\n",
                 qm::jsonString(jsonCommand).c_str(), qm::jsonString(message).c_str(), status);
}

}  // namespace qmcli
