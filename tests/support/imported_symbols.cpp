#include "imported_symbols.h"

#include <cstdio>

namespace qm_test {

std::set<std::string> importedSymbols(const std::string& binary, const std::string& prefix,
                                      bool* ok) {
    std::set<std::string> imported;
    *ok = false;
    const std::string command = "nm -D --undefined-only '" + binary + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return imported;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text(line);
        const size_t at = text.find(prefix);
        if (at == std::string::npos) continue;
        imported.insert(text.substr(at, text.find_first_of("@ \n", at) - at));
    }
    *ok = pclose(pipe) == 0;
    return imported;
}

}  // namespace qm_test
