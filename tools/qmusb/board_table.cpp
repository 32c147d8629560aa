/*
 * Renders board descriptions as an aligned table, as labelled fields or as JSON. Each form takes a
 * filled BoardDescription and asks the shared bench for the board's name, so the bench has to be
 * loaded before the first call if --bench is to count. Text forms pass the board's own strings
 * through printable(), while the JSON forms quote them with jsonString().
 */
#include "board_table.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "bench_names.h"
#include "qm/hex.h"
#include "qm/json.h"
#include "text.h"

namespace qmcli {

namespace {

// "250ms", "5s", "4.2s".
std::string millisText(uint32_t ms) {
    if (ms < 1000) {
        return std::to_string(ms) + "ms";
    }
    char text[32];
    // Whole seconds lose the decimal: 5000 gives "5s" and 4200 gives "4.2s".
    std::snprintf(text, sizeof text, ms % 1000 == 0 ? "%.0fs" : "%.1fs", ms / 1000.0);
    return text;
}

// "pid 4242, uid 1000: qmusb write 0 00A5 (lease 5s, 3.2s left)", or "-".
std::string holderText(const BoardDescription& b) {
    // The holder is read only for a claimed board; otherwise its fields carry no answer.
    if (!b.claimed) {
        return "-";
    }
    const qmusb_holder& h = b.holder;
    return printable(h.who) + " (" +
           (h.kept ? "kept, " : "lease " + millisText(h.lease_ms) + ", ") + millisText(h.left_ms) +
           " left)";
}

// `"bench": "dut"` (null for a board the file does not name), with a bench.
std::string benchMember(const BoardDescription& b) {
    // Without a bench the member is left out altogether; null is kept for a board that a loaded
    // bench does not name. The text starts with a comma because it follows other members.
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
    // Decided once for the whole table, so that the header and every row have the same number of
    // cells.
    const bool named = bench() != nullptr;
    std::vector<Row> rows = {{"BOARD", "ID", "VENDOR", "PRODUCT", "LANGUAGES", "CLAIMED BY"}};
    if (named) {
        rows[0].push_back("BENCH");
    }
    for (const BoardDescription& b : boards) {
        rows.push_back({std::to_string(b.board), qm::hex8(b.id), printable(b.vendor),
                        printable(b.product), languageList(b.languages), holderText(b)});
        if (named) {
            const std::string name = benchNameOf(b.board, b.id);
            rows.back().push_back(name.empty() ? "-" : name);
        }
    }
    // The header fixes the column count, and widths is indexed by each row's cells, so no row may
    // have more cells than the header.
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
                // Pads to the widest cell plus two spaces: under "BOARD", 5 wide, a cell "0" gets
                // 5 - 1 + 2 = 6. The last cell gets none, so lines have no trailing blanks.
                line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        out += line + "\n";
    }
    return out;
}

std::string boardFields(const BoardDescription& d) {
    // Needs no check for a bench, as the name is empty without one and the last field is then
    // dropped.
    const std::string name = benchNameOf(d.board, d.id);
    return "board      " + std::to_string(d.board) + "\nid         " + qm::hex8(d.id) +
           "\nvendor     " + printable(d.vendor) + "\nproduct    " + printable(d.product) +
           "\nlanguages  " + languageList(d.languages) + "\nclaimed by " + holderText(d) + "\n" +
           (name.empty() ? "" : "bench      " + name + "\n");
}

// The ID is a decimal number here, not the hex of the text forms. A board without a claim has a
// null holder, so a reader can test that before looking for its members.
std::string boardJsonMembers(const BoardDescription& b) {
    return "\"board\": " + std::to_string(b.board) + ", \"id\": " + std::to_string(b.id) +
           ", \"vendor\": " + qm::jsonString(b.vendor) +
           ", \"product\": " + qm::jsonString(b.product) +
           ", \"languages\": " + jsonNumbers(b.languages) +
           ", \"claimed\": " + (b.claimed ? "true" : "false") + ", \"holder\": " +
           (b.claimed ? "{\"pid\": " + std::to_string(b.holder.pid) +
                            ", \"uid\": " + std::to_string(b.holder.uid) +
                            ", \"who\": " + qm::jsonString(b.holder.who) +
                            ", \"lease_ms\": " + std::to_string(b.holder.lease_ms) +
                            ", \"left_ms\": " + std::to_string(b.holder.left_ms) +
                            ", \"kept\": " + (b.holder.kept ? "true" : "false") + "}"
                      : std::string("null")) +
           benchMember(b);
}

std::string boardJson(const BoardDescription& b) {
    return "{" + boardJsonMembers(b) + "}";
}

}  // namespace qmcli
