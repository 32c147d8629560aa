/*
 * Runs nm on a binary and gathers the distinct undefined dynamic symbols, each cut from its output
 * line.
 */
#include "imported_symbols.h"

#include <sstream>

#include "child_process.h"

namespace support_test {

std::set<std::string> importedSymbols(const std::string& binary, const std::string& prefix,
                                      bool* ok) {
    std::set<std::string> imported;
    ChildProcess nm({"nm", "-D", "--undefined-only", binary});
    *ok = nm.wait(30s) == 0;
    std::istringstream lines(nm.output());
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        // With prefix "foo", "U foo_open@V2" gives "foo_open"; without an end mark the rest is
        // taken.
        imported.insert(line.substr(at, line.find_first_of("@ ", at) - at));
    }
    return imported;
}

}  // namespace support_test
