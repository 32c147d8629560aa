/*
 * Holds the one table of verbs that both input modes look commands up in, and turns what a user
 * wrote for a board into its number. The console and the control mode call findVerb with their own
 * flag and act on the row it returns, which says whether a board is needed. BoardNames resolves
 * the board and, when that fails, lists the choices for the error.
 */
#include "command.h"

#include <algorithm>
#include <stdexcept>

#include "qm/numbers.h"

namespace sim {

namespace {

using B = BoardArgument;

// Each Verb value needs a row, since verbInfo throws for one without. The order of the rows is the
// order controlVerbList prints.
constexpr VerbInfo kVerbs[] = {
    {Verb::Inputs, "inputs", "in", B::Required, true},
    {Verb::Input, "input", nullptr, B::Required, true},
    {Verb::Wiring, "wiring", nullptr, B::Required, true},
    {Verb::Unplug, "unplug", nullptr, B::Required, true},
    {Verb::Plug, "plug", nullptr, B::Required, true},
    {Verb::Stall, "stall", nullptr, B::Required, true},
    {Verb::Reset, "reset", nullptr, B::Required, true},
    {Verb::Status, "status", nullptr, B::Optional, true},
    {Verb::Log, "log", nullptr, B::Required, true},
    {Verb::Help, "help", nullptr, B::None, false},
    {Verb::Quit, "quit", "exit", B::None, true},
};

}  // namespace

const VerbInfo* findVerb(std::string_view name, bool console) {
    for (const VerbInfo& v : kVerbs) {
        if (!console && !v.control) continue;
        if (name == v.name || (console && v.alias != nullptr && name == v.alias)) return &v;
    }
    return nullptr;
}

const VerbInfo& verbInfo(Verb verb) {
    for (const VerbInfo& v : kVerbs) {
        if (v.verb == verb) return v;
    }
    throw std::logic_error("a verb missing from the table");
}

std::string controlVerbList() {
    std::string list;
    for (const VerbInfo& v : kVerbs) {
        if (v.control) list += (list.empty() ? "" : ", ") + std::string(v.name);
    }
    return list;
}

bool BoardNames::serves(int number) const {
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

qm::Result<int> BoardNames::find(const std::string& text) const {
    auto named = names.find(text);
    if (named != names.end()) return named->second;
    // A name is tried first, so a board named "3" is found by its name even when another board has
    // number 3. The limit keeps the cast to int from overflowing.
    const std::optional<unsigned long> n = qm::parseNumber(text, 0x7FFFFFFF);
    if (n && serves(static_cast<int>(*n))) return static_cast<int>(*n);
    return qm::Error{"no board '" + text + "' (boards " + list() + ")"};
}

std::string BoardNames::list() const {
    std::string out;
    for (int n : numbers) {
        std::string name;
        // The map goes from name to number, so it is walked in full; of two names for one number,
        // the later in sort order is shown.
        for (const auto& [text, number] : names) {
            if (number == n) name = text;
        }
        out += (out.empty() ? "" : ", ") +
               (name.empty() ? std::to_string(n) : name + " (" + std::to_string(n) + ")");
    }
    return out;
}

const char* wiringName(board::Wiring wiring) {
    return wiring == board::Wiring::Loopback ? "loopback" : "manual";
}

}  // namespace sim
