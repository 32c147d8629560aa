#include "command.h"

#include <stdexcept>

namespace sim {

namespace {

using B = BoardArgument;

constexpr VerbInfo kVerbs[] = {
    {Verb::Inputs, "inputs", "in", B::Required, true},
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

const char* wiringName(board::Wiring wiring) {
    return wiring == board::Wiring::Loopback ? "loopback" : "manual";
}

}  // namespace sim
