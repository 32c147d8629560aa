#include "board_table.h"

#include <algorithm>
#include <array>

#include "bench_names.h"
#include "qm/hex.h"
#include "qm/json.h"
#include "text.h"

namespace qmcli {

namespace {

// `"bench": "dut"` (null for a board the file does not name), with a bench.
std::string benchMember(const BoardDescription& b) {
    if (bench() == nullptr) {
        return "";
    }
    const std::string name = benchNameOf(b.board, b.id);
    return ", \"bench\": " + (name.empty() ? std::string("null") : qm::jsonString(name));
}

}  // namespace

std::string boardTable(const std::vector<BoardDescription>& boards) {
    // With a bench file, a last column names the boards it knows.
    using Row = std::vector<std::string>;
    const bool named = bench() != nullptr;
    std::vector<Row> rows = {{"BOARD", "ID", "VENDOR", "PRODUCT", "LANGUAGES"}};
    if (named) {
        rows[0].push_back("BENCH");
    }
    for (const BoardDescription& b : boards) {
        rows.push_back({std::to_string(b.board), qm::hex8(b.id), printable(b.vendor),
                        printable(b.product), languageList(b.languages)});
        if (named) {
            const std::string name = benchNameOf(b.board, b.id);
            rows.back().push_back(name.empty() ? "-" : name);
        }
    }
    std::vector<size_t> widths(rows[0].size());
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
    const std::string name = benchNameOf(d.board, d.id);
    return "board      " + std::to_string(d.board) + "\nid         " + qm::hex8(d.id) +
           "\nvendor     " + printable(d.vendor) + "\nproduct    " + printable(d.product) +
           "\nlanguages  " + languageList(d.languages) + "\n" +
           (name.empty() ? "" : "bench      " + name + "\n");
}

std::string boardJsonMembers(const BoardDescription& b) {
    return "\"board\": " + std::to_string(b.board) + ", \"id\": " + std::to_string(b.id) +
           ", \"vendor\": " + qm::jsonString(b.vendor) +
           ", \"product\": " + qm::jsonString(b.product) +
           ", \"languages\": " + jsonNumbers(b.languages) + benchMember(b);
}

std::string boardJson(const BoardDescription& b) {
    return "{" + boardJsonMembers(b) + "}";
}

}  // namespace qmcli
