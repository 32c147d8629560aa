// What a program imports from shared libraries, as nm lists it.
#pragma once

#include <set>
#include <string>

namespace support_test {

// The undefined dynamic symbols of `binary` that start with `prefix`, without
// a version suffix. Sets *ok to whether nm ran and succeeded.
std::set<std::string> importedSymbols(const std::string& binary, const std::string& prefix,
                                      bool* ok);

}  // namespace support_test
