/*
 * Turns a bench file into a list of boards with their lines, rules, numbers and IDs, ready to be
 * served. loadBench reads everything through the qmusb bench calls in one pass, in which boards
 * with a number of their own claim it, and then gives the others the free numbers in a second
 * pass. Library errors pass through failure(), and findInput and inputNames look up input lines in
 * the finished boards.
 */
#include "bench_boards.h"

#include <qmusb.h>

#include <chrono>
#include <map>
#include <memory>
#include <utility>

namespace sim {

namespace {

using Bench = std::unique_ptr<qmusb_bench, decltype(&qmusb_bench_free)>;

// The library's last message is preferred for its detail; when it is null or empty, the general
// text for the code stands in.
qm::Error failure(int code) {
    const char* message = qmusb_last_error_message();
    return qm::Error{message && *message ? message : qmusb_strerror(code)};
}

// The cast truncates: 1500 ns becomes 1 microsecond, and anything under 1000 ns becomes 0.
std::chrono::microseconds micros(uint64_t ns) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(ns));
}

// Output, inversion and delays are copied for a rule that follows an output, and the level for any
// other kind. The fields of the other kind keep their defaults, so readers must look at follows
// first. Missing names become empty strings.
board::ProductRule ruleOf(const qmusb_bench_rule& r) {
    board::ProductRule rule;
    rule.input = static_cast<int>(r.input.line);
    rule.inputActiveLow = r.input.active_low != 0;
    rule.inputName = r.input.name ? r.input.name : "";
    rule.follows = r.kind == QMUSB_RULE_FOLLOWS;
    if (rule.follows) {
        rule.output = static_cast<int>(r.output.line);
        rule.outputActiveLow = r.output.active_low != 0;
        rule.outputName = r.output.name ? r.output.name : "";
        rule.invert = r.invert != 0;
        rule.rise = micros(r.rise_ns);
        rule.fall = micros(r.fall_ns);
    } else {
        rule.level = r.level != 0;
    }
    return rule;
}

}  // namespace

qm::Result<std::vector<BenchBoard>> loadBench(const std::string& path) {
    qmusb_bench* loaded = nullptr;
    int rc = qmusb_bench_load(path.c_str(), &loaded);
    if (rc < 0) return failure(rc);
    // From here the handle frees the bench on every return, early errors included.
    Bench bench(loaded, &qmusb_bench_free);

    std::vector<BenchBoard> boards;
    std::vector<qmusb_bench_address> addresses;
    std::map<int, std::string> taken;  // number: the board served there
    const int count = qmusb_bench_board_count(bench.get());
    // A negative count and a count of zero end in the same error, so a successful result holds at
    // least one board.
    if (count <= 0) return qm::Error{path + ": names no board"};
    for (int i = 0; i < count; ++i) {
        BenchBoard b;
        b.name = qmusb_bench_board_name(bench.get(), i);
        qmusb_bench_address address;
        if ((rc = qmusb_bench_board_address(bench.get(), b.name.c_str(), &address)) < 0) {
            return failure(rc);
        }
        // A board of another host has the remote number: here it is one
        // more board of this directory, found by its ID.
        if (address.host == nullptr && address.number >= 0) {
            // emplace leaves an existing entry alone, so on a clash at still points to the board
            // that claimed the number first, and the error can name both.
            auto [at, fresh] = taken.emplace(address.number, b.name);
            if (!fresh) {
                return qm::Error{path + ": boards " + at->second + " and " + b.name +
                                 " are both number " + std::to_string(address.number)};
            }
            b.number = address.number;
        } else {
            // -1 marks the board for the second pass, which can choose only when every number
            // claimed in the file is known.
            b.number = -1;
        }
        const int lines = qmusb_bench_line_count(bench.get(), b.name.c_str());
        if (lines < 0) return failure(lines);
        for (int l = 0; l < lines; ++l) {
            qmusb_bench_line line;
            if ((rc = qmusb_bench_line_at(bench.get(), b.name.c_str(), l, &line)) < 0) {
                return failure(rc);
            }
            b.lines.push_back({line.name, line.port == QMUSB_BENCH_OUTPUT,
                               static_cast<int>(line.line), line.active_low != 0});
        }
        const int rules = qmusb_bench_rule_count(bench.get(), b.name.c_str());
        if (rules < 0) return failure(rules);
        for (int r = 0; r < rules; ++r) {
            qmusb_bench_rule rule;
            if ((rc = qmusb_bench_rule_at(bench.get(), b.name.c_str(), r, &rule)) < 0) {
                return failure(rc);
            }
            b.rules.push_back(ruleOf(rule));
        }
        boards.push_back(std::move(b));
        // Kept in step with boards, so that index i means the same board in both vectors below.
        addresses.push_back(address);
    }
    // With number 1 claimed in the file and two boards left over, the first gets 0 and the second
    // skips 0 and 1 and gets 2.
    int next = 0;
    for (size_t i = 0; i < boards.size(); ++i) {
        if (boards[i].number < 0) {
            while (taken.count(next)) ++next;
            boards[i].number = next;
            taken.emplace(next, boards[i].name);
        }
        // Runs after the number is settled, because a board without an ID in the file takes its
        // number as ID.
        const int id = addresses[i].id >= 0 ? addresses[i].id : boards[i].number;
        boards[i].id = static_cast<uint8_t>(id);
    }
    return boards;
}

// An output line of the same name is passed over. The result points into board.lines, so it holds
// only while that vector is left unchanged.
const NamedLine* findInput(const BenchBoard& board, const std::string& name) {
    for (const NamedLine& line : board.lines) {
        if (!line.output && line.name == name) return &line;
    }
    return nullptr;
}

std::string inputNames(const BenchBoard& board) {
    std::string names;
    for (const NamedLine& line : board.lines) {
        if (!line.output) names += (names.empty() ? "" : ", ") + line.name;
    }
    return names.empty() ? "none" : names;
}

}  // namespace sim
