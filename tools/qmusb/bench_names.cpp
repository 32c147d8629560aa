/*
 * Holds the process's one bench in a shared slot and answers lookups in it. useBench() or the
 * first bench() call fills the slot; the line and board lookups reach it through bench() and treat
 * a null bench as one with no lines and no names. A second load frees the bench before it, so a
 * pointer taken from bench() must not be kept across useBench().
 */
#include "bench_names.h"

#include <cstdlib>
#include <memory>

#include "arguments.h"

namespace qmcli {

namespace {

struct BenchFile {
    std::string path;
    bool loaded = false;
    std::unique_ptr<qmusb_bench, void (*)(qmusb_bench*)> bench{nullptr, qmusb_bench_free};
};

BenchFile& file() {
    static BenchFile one;
    return one;
}

void load(const std::string& path) {
    BenchFile& f = file();
    qmusb_bench* loaded = nullptr;
    // The slot changes only after the library has succeeded, so a failed load throws and leaves
    // the former bench in place.
    if (qmusb_bench_load(path.c_str(), &loaded) != 0) {
        throw BenchError(qmusb_last_error_message());
    }
    f.bench.reset(loaded);
    f.path = path;
    f.loaded = true;
}

std::string names(const std::vector<NamedLine>& lines, bool outputs, bool inputs) {
    std::string out;
    for (const NamedLine& l : lines) {
        // With both flags false every line passes; with both true none does.
        if ((outputs && !l.output) || (inputs && l.output)) {
            continue;
        }
        out += (out.empty() ? "" : ", ") + l.name;
    }
    return out.empty() ? "none" : out;
}

}  // namespace

void useBench(const std::string& path) {
    if (path.empty()) {
        throw UsageError("--bench needs a file");
    }
    load(path);
}

const qmusb_bench* bench() {
    BenchFile& f = file();
    if (!f.loaded) {
        // Set before the load, so the environment is looked at once, whether the variable is
        // unset, empty or names a bad file.
        f.loaded = true;
        const char* env = std::getenv("QMUSB_BENCH");
        if (env != nullptr && *env != '\0') {
            load(env);
        }
    }
    return f.bench.get();
}

std::vector<NamedLine> benchLines(const std::string& board) {
    std::vector<NamedLine> lines;
    const qmusb_bench* b = bench();
    const int count = b == nullptr ? 0 : qmusb_bench_line_count(b, board.c_str());
    for (int i = 0; i < count; ++i) {
        qmusb_bench_line l;
        if (qmusb_bench_line_at(b, board.c_str(), i, &l) == 0) {
            lines.push_back({l.name, l.port == QMUSB_BENCH_OUTPUT, static_cast<int>(l.line),
                             l.active_low != 0});
        }
    }
    return lines;
}

NamedLine benchLine(const std::string& board, const std::string& name, bool outputs, bool inputs) {
    const std::vector<NamedLine> lines = benchLines(board);
    for (const NamedLine& l : lines) {
        if (l.name == name && !(outputs && !l.output) && !(inputs && l.output)) {
            return l;
        }
    }
    const char* kind = outputs ? "output" : inputs ? "input" : "line";
    throw UsageError("bench board " + board + " has no " + kind + " " + name + " (" + kind +
                     "s: " + names(lines, outputs, inputs) + ")");
}

std::string benchNameOf(int number, unsigned id) {
    const qmusb_bench* b = bench();
    const int count = b == nullptr ? 0 : qmusb_bench_board_count(b);
    for (int i = 0; i < count; ++i) {
        const char* name = qmusb_bench_board_name(b, i);
        qmusb_bench_address a;
        // Entries with a host are passed over, since only boards of this host can match.
        if (qmusb_bench_board_address(b, name, &a) != 0 || a.host != nullptr) {
            continue;
        }
        // A negative id or number in the entry matches any: id -1 with number 2 fits board 2
        // whatever ID it answers with. The first entry that fits wins.
        const bool idFits = a.id < 0 || static_cast<unsigned>(a.id) == id;
        if (idFits && (a.number < 0 || a.number == number)) {
            return name;
        }
    }
    return "";
}

NamedLevel parseNamedLevel(const std::string& board, const std::string& text, bool outputs,
                           bool inputs) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        throw UsageError("'" + text + "': a line and its level, like POWER=1");
    }
    // For "POWER=1" the sign is at 5, so the name is "POWER" and the value "1"; "POWER=" and
    // "A=B=1" are refused here, as their values are "" and "B=1".
    const std::string value = text.substr(equals + 1);
    if (value != "0" && value != "1") {
        throw UsageError("'" + text + "': the level is 0 or 1 (logical: active-low applied)");
    }
    return {benchLine(board, text.substr(0, equals), outputs, inputs), value == "1" ? 1 : 0};
}

}  // namespace qmcli
