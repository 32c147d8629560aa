// Reading a bench file: TOML through toml++, then every key checked against
// what a bench may say, so a mistake is reported where it was made.
#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "bench_model.h"
#include "errors.h"

namespace qmusb {

namespace {

// Turns a TOML bench file into BenchBoard values, or into one error that carries its line and
// column. loadBench reads and parses the text, then readBench, readBoard and the section readers
// walk the tables in file order and check each value as they go. A failed check calls reject,
// whose exception is caught in loadBench, so the readers return plain values and the first mistake
// found ends the load. Lines have to be read before safe levels and rules, because both name them
// and rules keep their index. Line numbers run from 0 to kLines - 1, one for each bit of a 16 bit
// word.
constexpr int kLines = 16;
// One hour in nanoseconds, the longest delay a rule may have. At 3.6e12 it is far below 2^53, so a
// double holds it exactly in the comparison in durationOf.
constexpr uint64_t kMaxDurationNs = 3600ULL * 1000000000ULL;

// Thrown by reject and caught in loadBench, which puts the path in front. It is not derived from
// std::exception, so a handler for that type would miss it.
struct BenchError {
    toml::source_position where;
    std::string problem;
};

// Being noreturn, it lets callers use a pointer straight after a null check that rejects, and lets
// value-returning functions end with it.
[[noreturn]] void reject(const toml::source_region& at, std::string problem) {
    throw BenchError{at.begin, std::move(problem)};
}

// A table's entries in the order the file gives them (toml++ keeps them sorted).
std::vector<std::pair<const toml::key*, const toml::node*>> inFileOrder(const toml::table& table) {
    // The pointers aim into the table, so the parsed document must outlive this list.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
    // Sorting by position makes the first mistake in the file the one reported, and gives boards,
    // lines and rules the order their author wrote. Key order would put "B" ahead of "a" wherever
    // they stood.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const toml::source_position& x = a.first->source().begin;
        const toml::source_position& y = b.first->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return entries;
}

const toml::table& tableOf(const toml::node& node, const std::string& what) {
    const toml::table* table = node.as_table();
    if (table == nullptr) reject(node.source(), what + " must be a table");
    return *table;
}

// Board names may hold a dash, line names may not. Neither may hold a dot or a space, which is
// what keeps BOARD.LINE and "not LINE" unambiguous.
bool isName(const std::string& name, bool dash) {
    if (name.empty()) return false;
    // The cast is needed because the character functions are undefined for negative values, which
    // a plain char can have for bytes outside ASCII.
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (dash && c == '-'))) {
            return false;
        }
    }
    return true;
}

std::string at(const toml::source_region& where) {
    return std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column);
}

// Both bounds are inclusive. Callers narrow the result to int or uint32_t, so high must fit the
// type they cast to. A TOML float such as 3.0 is not an integer and is rejected.
int64_t integerIn(const toml::node& node, const std::string& what, int64_t low, int64_t high) {
    const toml::value<int64_t>* value = node.as_integer();
    if (value == nullptr) reject(node.source(), what + " must be an integer");
    const int64_t v = value->get();
    if (v < low || v > high) {
        reject(node.source(), what + " " + std::to_string(v) + " is outside " +
                                  std::to_string(low) + " to " + std::to_string(high));
    }
    return v;
}

uint32_t levelOf(const toml::node& node, const std::string& what) {
    if (const toml::value<bool>* b = node.as_boolean()) return b->get() ? 1 : 0;
    if (const toml::value<int64_t>* i = node.as_integer()) {
        // Any other integer, such as 2, falls through to the rejection below.
        if (i->get() == 0 || i->get() == 1) return static_cast<uint32_t>(i->get());
    }
    reject(node.source(), what + " must be a level: 0, 1, false or true");
}

// "100ms", "1.5s", "250us", "20ns".
uint64_t durationOf(const toml::node& node, const std::string& what) {
    const toml::value<std::string>* text = node.as_string();
    const std::string bad =
        what + ": a duration is a string such as \"100ms\" (units ns, us, ms, s)";
    if (text == nullptr) reject(node.source(), bad);
    const std::string& s = text->get();
    size_t digits = 0;
    // Splits the text at the first character that is neither digit nor dot: "1.5s" gives number
    // "1.5" and unit "s". A sign or leading space leaves the number empty, and "100 ms" gives the
    // unit " ms"; both are rejected.
    while (digits < s.size() &&
           (std::isdigit(static_cast<unsigned char>(s[digits])) || s[digits] == '.')) {
        ++digits;
    }
    const std::string number = s.substr(0, digits);
    const std::string unit = s.substr(digits);
    // Nanoseconds per unit. It stays 0 for an unknown or absent unit, which the check below relies
    // on.
    double scale = 0;
    if (unit == "ns")
        scale = 1;
    else if (unit == "us")
        scale = 1e3;
    else if (unit == "ms")
        scale = 1e6;
    else if (unit == "s")
        scale = 1e9;
    // Refuses ".5", "5." and "1.2.3". Without this, strtod would accept the first two and read the
    // third as 1.2.
    const bool wellFormed = !number.empty() && number.front() != '.' && number.back() != '.' &&
                            std::count(number.begin(), number.end(), '.') <= 1;
    if (scale == 0 || !wellFormed) reject(node.source(), bad + ", not \"" + s + "\"");
    const double ns = std::strtod(number.c_str(), nullptr) * scale;
    // "3600s" is just allowed, "3601s" is not. A number too large for a double becomes infinity
    // and is refused here too, before llround could be given a value it cannot represent.
    if (!(ns <= static_cast<double>(kMaxDurationNs))) {
        reject(node.source(), what + ": \"" + s + "\" is longer than an hour");
    }
    // Fractions of a nanosecond are rounded, halves away from zero: "1.5ns" becomes 2, while
    // "1.5us" is exactly 1500.
    return static_cast<uint64_t>(std::llround(ns));
}

std::string namesOf(const BenchBoard& board, uint32_t port) {
    std::string names;
    for (const BenchLine& line : board.lines) {
        if (port != 0 && line.port != port) continue;
        names += names.empty() ? "" : ", ";
        names += line.name;
    }
    return names.empty() ? "none" : names;
}

const char* portName(uint32_t port) {
    return port == QMUSB_BENCH_OUTPUT ? "outputs" : "inputs";
}

// Called once per section with the same board and where. The two lists grow together, where[i]
// being the place in the file of lines[i], so that a clash can point at the earlier entry.
void readLines(const toml::node& node, uint32_t port, BenchBoard* board,
               std::vector<toml::source_region>* where) {
    const std::string section = std::string(portName(port));
    const std::string prefix = "boards." + board->name + "." + section;
    for (const auto& [key, value] : inFileOrder(tableOf(node, prefix))) {
        BenchLine line;
        line.name = std::string(key->str());
        line.port = port;
        if (!isName(line.name, false)) {
            reject(key->source(), section + ": \"" + line.name +
                                      "\" is not a line name (a letter or _, then letters, "
                                      "digits or _)");
        }
        const std::string what = section + " " + line.name;
        // A line is written either as a bare number or as a table with line and an optional
        // active_low. Both forms pass through the same range check.
        if (value->is_table()) {
            const toml::node* number = nullptr;
            for (const auto& [k, v] : inFileOrder(*value->as_table())) {
                if (k->str() == "line") {
                    number = v;
                } else if (k->str() == "active_low") {
                    const toml::value<bool>* b = v->as_boolean();
                    if (b == nullptr)
                        reject(v->source(), what + ": active_low must be true or false");
                    line.activeLow = b->get();
                } else {
                    reject(k->source(), what + ": unknown key \"" + std::string(k->str()) +
                                            "\" (keys: line, active_low)");
                }
            }
            // The number is checked after the loop since keys may come in either order, and a
            // table without it would otherwise leave the line at its default.
            if (number == nullptr) reject(value->source(), what + " needs a line");
            line.line = static_cast<uint32_t>(integerIn(*number, what + ": line", 0, kLines - 1));
        } else {
            line.line = static_cast<uint32_t>(integerIn(*value, what + ": line", 0, kLines - 1));
        }
        for (size_t i = 0; i < board->lines.size(); ++i) {
            const BenchLine& other = board->lines[i];
            // Names are unique across outputs and inputs together, because safe, sim and the
            // lookups by name do not say which port they mean.
            if (other.name == line.name) {
                reject(key->source(), what + ": the name " + line.name + " is used twice (also " +
                                          portName(other.port) + " " + other.name + " at " +
                                          at((*where)[i]) + ")");
            }
            // Numbers need only be unique within a port: output 3 and input 3 are separate lines,
            // in separate words.
            if (other.port == port && other.line == line.line) {
                reject(key->source(), what + ": " + section + " line " + std::to_string(line.line) +
                                          " is named " + other.name + " already (at " +
                                          at((*where)[i]) + ")");
            }
        }
        // Appended only after the checks, so a line is never compared with itself. Rules refer to
        // lines by index, so the order must not change once rules exist.
        board->lines.push_back(line);
        where->push_back(key->source());
    }
}

// The index of a named line, or a rejection that lists the names there are.
size_t lineNamed(const BenchBoard& board, const std::string& name, const toml::source_region& at,
                 const std::string& what) {
    for (size_t i = 0; i < board.lines.size(); ++i) {
        if (board.lines[i].name == name) return i;
    }
    reject(at, what + " names no line of board " + board.name + ": " + name +
                   " (lines: " + namesOf(board, 0) + ")");
}

// Builds both safe words as raw levels. An output that is not listed gets no bit in safeEnable,
// and nothing here touches its bit in safeOutput.
void readSafe(const toml::node& node, BenchBoard* board) {
    for (const auto& [key, value] : inFileOrder(tableOf(node, "boards." + board->name + ".safe"))) {
        const std::string name(key->str());
        const BenchLine& line =
            board->lines[lineNamed(*board, name, key->source(), "safe " + name)];
        // lineNamed searches both ports, so an input can be found and has to be turned away here.
        if (line.port != QMUSB_BENCH_OUTPUT) {
            reject(key->source(), "safe " + name + ": " + name +
                                      " is an input; only outputs have a safe level (outputs: " +
                                      namesOf(*board, QMUSB_BENCH_OUTPUT) + ")");
        }
        const uint32_t level = levelOf(*value, "safe " + name);
        const uint16_t bit = static_cast<uint16_t>(1u << line.line);
        board->safeEnable |= bit;
        if ((level != 0) != line.activeLow) board->safeOutput |= bit;
    }
}

// Reads one entry of sim, whose key is the input being played. TOML allows a key once per table,
// so an input has at most one rule.
void readRule(const toml::key& key, const toml::node& value, BenchBoard* board) {
    const std::string name(key.str());
    const std::string what = "sim " + name;
    BenchRule rule;
    rule.input = lineNamed(*board, name, key.source(), what);
    if (board->lines[rule.input].port != QMUSB_BENCH_INPUT) {
        reject(key.source(), what + ": " + name +
                                 " is an output; rules play inputs only (inputs: " +
                                 namesOf(*board, QMUSB_BENCH_INPUT) + ")");
    }
    const toml::table* table = value.as_table();
    if (table == nullptr) {
        reject(value.source(), what + " must be a table such as { follows = \"POWER\" }");
    }
    const toml::node* follows = nullptr;
    const toml::node* delay = nullptr;
    const toml::node* rise = nullptr;
    const toml::node* fall = nullptr;
    const toml::node* level = nullptr;
    // Values are only collected here, since which keys may stand together can be judged only once
    // the whole table has been seen.
    for (const auto& [k, v] : inFileOrder(*table)) {
        const std::string_view word = k->str();
        if (word == "follows")
            follows = v;
        else if (word == "delay")
            delay = v;
        else if (word == "rise")
            rise = v;
        else if (word == "fall")
            fall = v;
        else if (word == "level")
            level = v;
        else {
            reject(k->source(), what + ": unknown key \"" + std::string(word) +
                                    "\" (keys: follows, delay, rise, fall, level)");
        }
    }
    // A constant level is a complete rule, so it is stored and the function returns before the
    // checks that require follows.
    if (level != nullptr) {
        for (const toml::node* other : {follows, delay, rise, fall}) {
            if (other != nullptr) {
                reject(other->source(), what + ": a rule with a constant level has nothing else");
            }
        }
        rule.kind = QMUSB_RULE_LEVEL;
        rule.level = levelOf(*level, what + ": level");
        board->rules.push_back(rule);
        return;
    }
    if (follows == nullptr) reject(value.source(), what + " needs follows or level");
    const toml::value<std::string>* followed = follows->as_string();
    if (followed == nullptr) {
        reject(follows->source(),
               what + ": follows must be a string such as \"POWER\" or \"not POWER\"");
    }
    std::string target = followed->get();
    // Line names hold no spaces, so the prefix cannot be part of one. "not POWER" sets invert and
    // leaves "POWER"; a line called "nothing" is not affected.
    if (target.compare(0, 4, "not ") == 0) {
        rule.invert = true;
        // Skips extra spaces after the prefix. If nothing else follows, the target becomes empty
        // and lineNamed rejects it.
        const size_t start = target.find_first_not_of(' ', 4);
        target = start == std::string::npos ? std::string() : target.substr(start);
    }
    rule.kind = QMUSB_RULE_FOLLOWS;
    rule.output = lineNamed(*board, target, follows->source(), what + ": follows");
    if (board->lines[rule.output].port != QMUSB_BENCH_OUTPUT) {
        reject(follows->source(), what + ": follows " + target +
                                      ", an input; rules follow outputs (outputs: " +
                                      namesOf(*board, QMUSB_BENCH_OUTPUT) + ")");
    }
    // delay is short for equal rise and fall times, so giving it beside either one would set the
    // same field twice.
    if (delay != nullptr && (rise != nullptr || fall != nullptr)) {
        reject((rise != nullptr ? rise : fall)->source(),
               what + ": give delay, or rise and fall, not both");
    }
    if (delay != nullptr) rule.riseNs = rule.fallNs = durationOf(*delay, what + ": delay");
    // rise and fall are independent: giving one leaves the other at the default of BenchRule.
    if (rise != nullptr) rule.riseNs = durationOf(*rise, what + ": rise");
    if (fall != nullptr) rule.fallNs = durationOf(*fall, what + ": fall");
    board->rules.push_back(rule);
}

BenchBoard readBoard(const toml::key& key, const toml::node& node) {
    BenchBoard board;
    board.name = std::string(key.str());
    if (!isName(board.name, true)) {
        reject(key.source(), "boards: \"" + board.name +
                                 "\" is not a board name (a letter or _, then letters, digits, _ "
                                 "or -)");
    }
    const std::string what = "boards." + board.name;
    const toml::table& table = tableOf(node, what);
    // Sections are remembered first and read after the loop, so safe or sim may stand above
    // outputs and inputs in the file.
    const toml::node* outputs = nullptr;
    const toml::node* inputs = nullptr;
    const toml::node* safe = nullptr;
    const toml::node* sim = nullptr;
    for (const auto& [k, v] : inFileOrder(table)) {
        const std::string_view word = k->str();
        if (word == "number") {
            board.number = static_cast<int>(integerIn(*v, what + ".number", 0, 0x7FFFFFFF));
        } else if (word == "id") {
            board.id = static_cast<int>(integerIn(*v, what + ".id", 0, 255));
        } else if (word == "host") {
            const toml::value<std::string>* host = v->as_string();
            if (host == nullptr || host->get().empty()) {
                reject(v->source(), what + ".host must be a host name as given to qmusb-remote");
            }
            board.host = host->get();
        } else if (word == "outputs") {
            outputs = v;
        } else if (word == "inputs") {
            inputs = v;
        } else if (word == "safe") {
            safe = v;
        } else if (word == "sim") {
            sim = v;
        } else {
            reject(k->source(), what + ": unknown key \"" + std::string(word) +
                                    "\" (keys: number, id, host, outputs, inputs, safe, sim)");
        }
    }
    // Negative means not given, as integerIn lets no negative value through for either key. A
    // board may have both.
    if (board.number < 0 && board.id < 0) {
        reject(key.source(), what + " needs a number or an id");
    }
    // Shared by both readLines calls, so a name used in inputs can be traced to its place in
    // outputs.
    std::vector<toml::source_region> where;
    if (outputs != nullptr) readLines(*outputs, QMUSB_BENCH_OUTPUT, &board, &where);
    if (inputs != nullptr) readLines(*inputs, QMUSB_BENCH_INPUT, &board, &where);
    if (safe != nullptr) readSafe(*safe, &board);
    if (sim != nullptr) {
        for (const auto& [k, v] : inFileOrder(tableOf(*sim, what + ".sim")))
            readRule(*k, *v, &board);
    }
    return board;
}

// Boards keep file order, which becomes their index in the public functions. An empty file is
// valid and gives no boards.
std::vector<BenchBoard> readBench(const toml::table& root) {
    std::vector<BenchBoard> boards;
    for (const auto& [key, node] : inFileOrder(root)) {
        if (key->str() != "boards") {
            reject(key->source(), "unknown key \"" + std::string(key->str()) + "\" (keys: boards)");
        }
        for (const auto& [k, v] : inFileOrder(tableOf(*node, "boards"))) {
            boards.push_back(readBoard(*k, *v));
        }
    }
    return boards;
}

// Returns false with errno telling the cause. Text may then hold the part read before the failure,
// which loadBench discards.
bool readWhole(const char* path, std::string* text) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // A signal that interrupts the read is not an error; the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // close may overwrite errno, and loadBench prints it, so the cause of the failed read
            // is kept across the call.
            const int cause = errno;
            close(fd);
            errno = cause;
            // A read of 0 bytes is the end of the file, the one successful way out of the loop.
            return got == 0;
        }
        text->append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace

// The outputs are assigned only once the whole file has been accepted, so a file with a mistake
// leaves both untouched. TOML errors and rejected values are both reported as path:line:column.
int loadBench(const char* path, std::string* pathOut, std::vector<BenchBoard>* boards) {
    std::string text;
    if (!readWhole(path, &text)) {
        return fail(QMUSB_ERR_BENCH, "%s: cannot be read (%s)", path, std::strerror(errno));
    }
    try {
        // root owns the nodes and keys that the readers point at, so it has to live until
        // readBench returns. The boards hold copies of their strings and do not depend on it.
        toml::table root = toml::parse(text, std::string_view(path));
        *boards = readBench(root);
    } catch (const toml::parse_error& error) {
        const toml::source_position where = error.source().begin;
        // The description is a string view with no promised terminator, so its length is passed
        // along for the format.
        return fail(QMUSB_ERR_BENCH, "%s:%u:%u: not TOML: %.*s", path, where.line, where.column,
                    static_cast<int>(error.description().size()), error.description().data());
    } catch (const BenchError& error) {
        return fail(QMUSB_ERR_BENCH, "%s:%u:%u: %s", path, error.where.line, error.where.column,
                    error.problem.c_str());
    } catch (const std::bad_alloc&) {
        return fail(QMUSB_ERR_SYSTEM, "%s: out of memory", path);
    }
    *pathOut = path;
    return 0;
}

}  // namespace qmusb
