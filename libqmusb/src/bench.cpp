// A loaded bench: its boards, lines, safe words and rules, and lines read
// and changed by name at their logical level.
#include <memory>
#include <new>
#include <string>

#include "bench_model.h"
#include "errors.h"

namespace qmusb {

namespace {

// Answers questions about a loaded bench through C functions, and turns line names and logical
// levels into the raw words a board works with. Nothing here alters a bench once it is loaded, so
// the name pointers handed out aim into it and last until it is freed. Lookups by board name begin
// with findBoard, then go through findLine or an index check, and describe copies the line out.
// Setting lines runs through qmusb_bench_output_bits before the board is touched; getting one
// reads the board's state and hands it to qmusb_bench_level.
std::string boardNames(const qmusb_bench* bench) {
    std::string names;
    for (const BenchBoard& board : bench->boards) names += (names.empty() ? "" : ", ") + board.name;
    return names.empty() ? "none" : names;
}

// Port 0 stands for both ports. Any other value keeps only that port's lines, so an error about an
// output lists just the outputs.
std::string lineNames(const BenchBoard& board, uint32_t port) {
    std::string names;
    for (const BenchLine& line : board.lines) {
        if (port == 0 || line.port == port) names += (names.empty() ? "" : ", ") + line.name;
    }
    return names.empty() ? "none" : names;
}

// Sets *board only on a match. The pointer aims into bench->boards, so it holds as long as that
// vector is left unchanged. A null bench or name is caught here, which lets callers pass theirs on
// before looking at them.
int findBoard(const qmusb_bench* bench, const char* name, const BenchBoard** board) {
    if (bench == nullptr || name == nullptr) {
        return fail(QMUSB_ERR_ARGUMENT, "bench: bench or board name is NULL");
    }
    for (const BenchBoard& b : bench->boards) {
        if (b.name == name) {
            *board = &b;
            return 0;
        }
    }
    return fail(QMUSB_ERR_NAME, "%s has no board %s (boards: %s)", bench->path.c_str(), name,
                boardNames(bench).c_str());
}

// A port other than 0 is part of the match: asked for an output, it passes over an input of that
// name and reports that there is no such output.
int findLine(const qmusb_bench* bench, const BenchBoard& board, const char* name, uint32_t port,
             const BenchLine** line) {
    if (name == nullptr) return fail(QMUSB_ERR_ARGUMENT, "bench: line name is NULL");
    for (const BenchLine& l : board.lines) {
        if (l.name == name && (port == 0 || l.port == port)) {
            *line = &l;
            return 0;
        }
    }
    const char* kind = port == QMUSB_BENCH_OUTPUT ? "output" : "line";
    return fail(QMUSB_ERR_NAME, "%s: board %s has no %s %s (%ss: %s)", bench->path.c_str(),
                board.name.c_str(), kind, name, kind, lineNames(board, port).c_str());
}

// The name is borrowed from the bench, not copied, so a qmusb_bench_line must not be used after
// qmusb_bench_free.
void describe(const BenchLine& from, qmusb_bench_line* to) {
    to->name = from.name.c_str();
    to->port = from.port;
    to->line = from.line;
    to->active_low = from.activeLow ? 1 : 0;
}

}  // namespace

}  // namespace qmusb

using namespace qmusb;

extern "C" int qmusb_bench_load(const char* path, qmusb_bench** bench) {
    if (path == nullptr || bench == nullptr) {
        return fail(QMUSB_ERR_ARGUMENT, "bench: path or result is NULL");
    }
    // The unique_ptr frees the half-filled bench on the early return below. The caller's pointer
    // is written only on success, and from then on the caller owns the bench.
    std::unique_ptr<qmusb_bench> loaded(new (std::nothrow) qmusb_bench);
    if (!loaded) return fail(QMUSB_ERR_SYSTEM, "%s: out of memory", path);
    const int rc = loadBench(path, &loaded->path, &loaded->boards);
    if (rc != 0) return rc;
    *bench = loaded.release();
    return 0;
}

extern "C" void qmusb_bench_free(qmusb_bench* bench) {
    delete bench;
}

extern "C" const char* qmusb_bench_path(const qmusb_bench* bench) {
    return bench == nullptr ? nullptr : bench->path.c_str();
}

extern "C" int qmusb_bench_board_count(const qmusb_bench* bench) {
    if (bench == nullptr) return fail(QMUSB_ERR_ARGUMENT, "bench: bench is NULL");
    return static_cast<int>(bench->boards.size());
}

extern "C" const char* qmusb_bench_board_name(const qmusb_bench* bench, int index) {
    // The sign is tested before the cast, because a negative index turned into size_t would become
    // a huge number.
    if (bench == nullptr || index < 0 || static_cast<size_t>(index) >= bench->boards.size()) {
        return nullptr;
    }
    return bench->boards[static_cast<size_t>(index)].name.c_str();
}

extern "C" int qmusb_bench_board_address(const qmusb_bench* bench, const char* board,
                                         qmusb_bench_address* address) {
    const BenchBoard* b = nullptr;
    if (int rc = findBoard(bench, board, &b)) return rc;
    if (address == nullptr) return fail(QMUSB_ERR_ARGUMENT, "bench: address is NULL");
    address->number = b->number;
    address->id = b->id;
    // A board without a host is reported as a null pointer, so callers need not test for an empty
    // string.
    address->host = b->host.empty() ? nullptr : b->host.c_str();
    return 0;
}

extern "C" int qmusb_bench_line_count(const qmusb_bench* bench, const char* board) {
    const BenchBoard* b = nullptr;
    if (int rc = findBoard(bench, board, &b)) return rc;
    return static_cast<int>(b->lines.size());
}

extern "C" int qmusb_bench_line_at(const qmusb_bench* bench, const char* board, int index,
                                   qmusb_bench_line* line) {
    const BenchBoard* b = nullptr;
    if (int rc = findBoard(bench, board, &b)) return rc;
    if (line == nullptr || index < 0 || static_cast<size_t>(index) >= b->lines.size()) {
        return fail(QMUSB_ERR_ARGUMENT, "bench board %s: no line %d (it has %zu)", board, index,
                    b->lines.size());
    }
    describe(b->lines[static_cast<size_t>(index)], line);
    return 0;
}

extern "C" int qmusb_bench_find_line(const qmusb_bench* bench, const char* board, const char* name,
                                     qmusb_bench_line* line) {
    const BenchBoard* b = nullptr;
    if (int rc = findBoard(bench, board, &b)) return rc;
    const BenchLine* l = nullptr;
    if (int rc = findLine(bench, *b, name, 0, &l)) return rc;
    if (line == nullptr) return fail(QMUSB_ERR_ARGUMENT, "bench: line is NULL");
    describe(*l, line);
    return 0;
}

extern "C" int qmusb_bench_resolve(const qmusb_bench* bench, const char* board_dot_line,
                                   int* board_index, qmusb_bench_line* line) {
    if (bench == nullptr || board_dot_line == nullptr || line == nullptr) {
        return fail(QMUSB_ERR_ARGUMENT, "bench: bench, name or line is NULL");
    }
    const std::string whole(board_dot_line);
    // The first dot splits the name, since the loader accepts no dot in a board or line name.
    // "psu.POWER" has its dot at 3, giving board "psu" and the line name starting at offset 4.
    const size_t dot = whole.find('.');
    if (dot == std::string::npos) {
        return fail(QMUSB_ERR_ARGUMENT, "\"%s\" is not BOARD.LINE", board_dot_line);
    }
    const std::string boardName = whole.substr(0, dot);
    const BenchBoard* b = nullptr;
    if (int rc = findBoard(bench, boardName.c_str(), &b)) return rc;
    const BenchLine* l = nullptr;
    // The line name is read in place from whole, so whole must outlive this call. "psu." leaves an
    // empty line name, which matches no loaded line.
    if (int rc = findLine(bench, *b, whole.c_str() + dot + 1, 0, &l)) return rc;
    // b points at an element of bench->boards, so the difference is its position there, the same
    // index that qmusb_bench_board_name takes.
    if (board_index != nullptr) *board_index = static_cast<int>(b - bench->boards.data());
    describe(*l, line);
    return 0;
}

extern "C" int qmusb_bench_safe(const qmusb_bench* bench, const char* board, uint16_t* output,
                                uint16_t* enable) {
    const BenchBoard* b = nullptr;
    if (int rc = findBoard(bench, board, &b)) return rc;
    if (output == nullptr || enable == nullptr) {
        return fail(QMUSB_ERR_ARGUMENT, "bench: output or enable is NULL");
    }
    *output = b->safeOutput;
    *enable = b->safeEnable;
    return 0;
}

extern "C" int qmusb_bench_rule_count(const qmusb_bench* bench, const char* board) {
    const BenchBoard* b = nullptr;
    if (int rc = findBoard(bench, board, &b)) return rc;
    return static_cast<int>(b->rules.size());
}

extern "C" int qmusb_bench_rule_at(const qmusb_bench* bench, const char* board, int index,
                                   qmusb_bench_rule* rule) {
    const BenchBoard* b = nullptr;
    if (int rc = findBoard(bench, board, &b)) return rc;
    if (rule == nullptr || index < 0 || static_cast<size_t>(index) >= b->rules.size()) {
        return fail(QMUSB_ERR_ARGUMENT, "bench board %s: no rule %d (it has %zu)", board, index,
                    b->rules.size());
    }
    const BenchRule& r = b->rules[static_cast<size_t>(index)];
    *rule = qmusb_bench_rule{};
    // Rules hold indexes into the lines of their own board, which the loader checked by looking
    // the names up, so they need no range check here.
    describe(b->lines[r.input], &rule->input);
    rule->kind = r.kind;
    // A constant level rule has no output to describe. Its output member stays zeroed from the
    // reset above, with a null name.
    if (r.kind == QMUSB_RULE_FOLLOWS) describe(b->lines[r.output], &rule->output);
    rule->invert = r.invert ? 1 : 0;
    rule->rise_ns = r.riseNs;
    rule->fall_ns = r.fallNs;
    rule->level = r.level;
    return 0;
}

extern "C" int qmusb_bench_level(const qmusb_bench_line* line, const qmusb_state* state) {
    // The struct comes from the caller and may not have been filled by a lookup, so the line
    // number is checked before it is used as a shift.
    if (line == nullptr || state == nullptr || line->line > 15) {
        return fail(QMUSB_ERR_ARGUMENT, "bench: line or state is NULL, or the line is not 0 to 15");
    }
    const uint16_t word = line->port == QMUSB_BENCH_OUTPUT ? state->output : state->input;
    const int raw = (word >> line->line) & 1;
    return line->active_low != 0 ? 1 - raw : raw;
}

extern "C" int qmusb_bench_output_bits(const qmusb_bench* bench, const char* board,
                                       const char* const* names, const int* levels, size_t count,
                                       uint16_t* mask, uint16_t* values) {
    const BenchBoard* b = nullptr;
    if (int rc = findBoard(bench, board, &b)) return rc;
    // Null arrays are accepted when count is 0. The result is then an empty mask, which selects no
    // line.
    if ((count != 0 && (names == nullptr || levels == nullptr)) || mask == nullptr ||
        values == nullptr) {
        return fail(QMUSB_ERR_ARGUMENT, "bench: names, levels, mask or values is NULL");
    }
    // The words are built in locals and stored only after the last name has been found, so an
    // unknown name leaves the caller's mask and values as they were.
    uint16_t m = 0;
    uint16_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        const BenchLine* l = nullptr;
        if (int rc = findLine(bench, *b, names[i], QMUSB_BENCH_OUTPUT, &l)) return rc;
        const uint16_t bit = static_cast<uint16_t>(1u << l->line);
        m |= bit;
        if ((levels[i] != 0) != l->activeLow) {
            v |= bit;
        } else {
            // Clearing matters when a name is given twice: the last level wins, even if an earlier
            // entry had set the bit.
            v &= static_cast<uint16_t>(~bit);
        }
    }
    *mask = m;
    *values = v;
    return 0;
}

extern "C" int qmusb_bench_set(const qmusb_bench* bench, const char* board, qmusb_board* handle,
                               const char* const* names, const int* levels, size_t count) {
    uint16_t mask = 0;
    uint16_t values = 0;
    // All names are resolved before the board is addressed, so one misspelt name means none of the
    // lines is changed. The lines then go out together in a single update.
    if (int rc = qmusb_bench_output_bits(bench, board, names, levels, count, &mask, &values)) {
        return rc;
    }
    return qmusb_update_outputs(handle, mask, values);
}

extern "C" int qmusb_bench_get(const qmusb_bench* bench, const char* board, qmusb_board* handle,
                               const char* name, int* level) {
    qmusb_bench_line line;
    if (int rc = qmusb_bench_find_line(bench, board, name, &line)) return rc;
    if (level == nullptr) return fail(QMUSB_ERR_ARGUMENT, "bench: level is NULL");
    qmusb_state state;
    // Name and result pointer are checked first, so a bad call does not reach the board. The level
    // lookup afterwards cannot fail, as both pointers are valid and a loaded line is 0 to 15.
    if (int rc = qmusb_read(handle, &state)) return rc;
    *level = qmusb_bench_level(&line, &state);
    return 0;
}
