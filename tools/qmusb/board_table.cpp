#include "board_table.h"

#include <algorithm>
#include <array>

#include "qm/hex.h"
#include "qm/json.h"
#include "text.h"

namespace qmcli {

std::string boardTable(const std::vector<BoardDescription>& boards) {
    using Row = std::array<std::string, 5>;
    std::vector<Row> rows = {{"BOARD", "ID", "VENDOR", "PRODUCT", "LANGUAGES"}};
    for (const BoardDescription& b : boards) {
        rows.push_back({std::to_string(b.board), qm::hex8(b.id), printable(b.vendor),
                        printable(b.product), languageList(b.languages)});
    }
    std::array<size_t, 5> widths = {};
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::string out;
    for (const Row& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        out += line + "\n";
    }
    return out;
}

std::string boardFields(const BoardDescription& d) {
    return "board      " + std::to_string(d.board) + "\nid         " + qm::hex8(d.id) +
           "\nvendor     " + printable(d.vendor) + "\nproduct    " + printable(d.product) +
           "\nlanguages  " + languageList(d.languages) + "\n";
}

std::string boardJsonMembers(const BoardDescription& b) {
    return "\"board\": " + std::to_string(b.board) + ", \"id\": " + std::to_string(b.id) +
           ", \"vendor\": " + qm::jsonString(b.vendor) +
           ", \"product\": " + qm::jsonString(b.product) +
           ", \"languages\": " + jsonNumbers(b.languages);
}

std::string boardJson(const BoardDescription& b) {
    return "{" + boardJsonMembers(b) + "}";
}

}  // namespace qmcli
