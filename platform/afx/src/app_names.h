// The application's names, taken from the program file at start-up.
#pragma once

#include <string>

namespace afx::detail {

struct AppNames {
    std::string exeName;  // program file name without directory and extension
    std::string appName;  // the application name when it was constructed without one
};

AppNames& Names();
std::string ProgramName(const char* argv0);
void InitApplicationNames(const char* argv0);

}  // namespace afx::detail
