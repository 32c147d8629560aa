/*
 * Reads one JSON object per line, turns it into the same Command the console builds, runs it and
 * logs one JSON object in answer. The readers integer, text and boolean check a member's type and
 * throw std::invalid_argument; parseControlObject catches that, so a wrong field reaches the
 * caller as an error result. Control::execute then brings failures of reading, parsing and running
 * together in a single error answer.
 */
#include "control.h"

#include <stdexcept>

#include "control_json.h"
#include "qm/json.h"

namespace sim {

namespace {

using qm::jsonString;

using Kind = JsonValue::Kind;

// A value as the line gave it, for a message about it.
std::string shown(const JsonValue& v) {
    // A string gets its quotes and escapes back, and empty text of another kind reads as null.
    // Control::execute also echoes the tag through this, so the result has to be valid JSON.
    return v.kind == Kind::String ? jsonString(v.text) : v.text.empty() ? "null" : v.text;
}

// Both bounds are included. A missing member has its own message, while a wrong type and a value
// out of range share one: for "ms" 70000, a whole number from 0 to 60000 is asked for.
int64_t integer(const JsonObject& object, const char* name, int64_t low, int64_t high) {
    auto it = object.find(name);
    if (it == object.end()) {
        throw std::invalid_argument(std::string("missing \"") + name + "\"");
    }
    const JsonValue& v = it->second;
    if (v.kind != Kind::Number || v.number < low || v.number > high) {
        throw std::invalid_argument(std::string("\"") + name + "\" must be a whole number from " +
                                    std::to_string(low) + " to " + std::to_string(high) + ", not " +
                                    shown(v));
    }
    return v.number;
}

std::string text(const JsonObject& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->second.kind != Kind::String) {
        throw std::invalid_argument(std::string("\"") + name + "\" must be a string");
    }
    return it->second.text;
}

// The member is optional, unlike those read by integer and text: when absent it counts as false,
// but a 0 or 1 is refused.
bool boolean(const JsonObject& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) {
        return false;
    }
    if (it->second.kind != Kind::Bool) {
        throw std::invalid_argument(std::string("\"") + name + "\" must be true or false");
    }
    return it->second.boolean;
}

int boardOf(const JsonObject& object, const BoardNames& boards) {
    auto it = object.find("board");
    if (it != object.end() && it->second.kind == Kind::String) {
        qm::Result<int> named = boards.find(it->second.text);
        // find also takes a number written as text, so the name map is checked as well: "0" in
        // quotes is refused unless a bench board is called that.
        if (!named || boards.names.count(it->second.text) == 0) {
            throw std::invalid_argument("no board " + jsonString(it->second.text) + " (boards " +
                                        boards.list() + ")");
        }
        return named.value();
    }
    // The numbers are ascending, so the last one bounds the range. With boards 0 and 3, a 7 fails
    // here and a 2 passes, to be refused by serves below. Without boards only 0 passes, and serves
    // refuses that too.
    const int number = static_cast<int>(
        integer(object, "board", 0, boards.numbers.empty() ? 0 : boards.numbers.back()));
    if (!boards.serves(number)) {
        throw std::invalid_argument("no board " + std::to_string(number) + " (boards " +
                                    boards.list() + ")");
    }
    return number;
}

Command parse(const JsonObject& object, const BoardNames& boards) {
    const std::string name = text(object, "command");
    // The name first: an unknown command is not answered with a missing board.
    const VerbInfo* verb = findVerb(name, false);
    if (verb == nullptr) {
        throw std::invalid_argument("unknown command " + jsonString(name) + " (" +
                                    controlVerbList() + ")");
    }
    Command command;
    command.verb = verb->verb;
    // Where the board is optional, the presence of the member decides; without it command.board
    // stays empty, which for status means all boards.
    if (verb->board == BoardArgument::Required ||
        (verb->board == BoardArgument::Optional && object.count("board"))) {
        command.board = boardOf(object, boards);
    }
    switch (command.verb) {
        case Verb::Inputs:
            command.word = static_cast<uint16_t>(integer(object, "word", 0, 0xFFFF));
            break;
        case Verb::Input: {
            command.line = text(object, "line");
            auto level = object.find("level");
            // Either type is accepted, which neither integer nor boolean would allow. A 2, a
            // string or a missing member matches neither test and is refused.
            const bool flagged = level != object.end() && level->second.kind == Kind::Bool;
            const bool counted = level != object.end() && level->second.kind == Kind::Number &&
                                 (level->second.number == 0 || level->second.number == 1);
            if (!flagged && !counted) {
                throw std::invalid_argument("\"level\" must be true, false, 0 or 1");
            }
            command.level = flagged ? level->second.boolean : level->second.number == 1;
            break;
        }
        case Verb::Wiring: {
            const std::string wiring = text(object, "wiring");
            if (wiring != "loopback" && wiring != "manual") {
                throw std::invalid_argument("\"wiring\" must be \"loopback\" or \"manual\", not " +
                                            jsonString(wiring));
            }
            command.wiring = wiring == "loopback" ? board::Wiring::Loopback : board::Wiring::Manual;
            break;
        }
        case Verb::Stall:
            command.stallMs = static_cast<unsigned long>(integer(object, "ms", 0, kMaxStallMs));
            break;
        case Verb::Log:
            command.clear = boolean(object, "clear");
            break;
        // The verb has no fields of its own. Members beyond those read for a verb are not looked
        // at, so they cause no error.
        default:
            break;
    }
    return command;
}

}  // namespace

qm::Result<Command> parseControlObject(const JsonObject& object, const BoardNames& boards) {
    try {
        return parse(object, boards);
    } catch (const std::invalid_argument& e) {
        return qm::Error{e.what()};
    }
}

bool Control::execute(const std::string& line) {
    std::string error;
    std::optional<JsonObject> object = parseJsonLine(line, &error);
    std::string tag;
    if (object) {
        auto t = object->find("tag");
        // Taken before the command is parsed, so that the answer to a bad command still carries
        // its tag. A line that could not be read as an object has none to echo.
        if (t != object->end()) tag = ",\"tag\":" + shown(t->second);
        qm::Result<Command> command = parseControlObject(*object, executor_.names());
        // A failed parse becomes a failed outcome without running anything, so both kinds of error
        // are picked up by the one assignment below.
        qm::Result<Outcome> outcome = command ? executor_.run(command.value())
                                              : qm::Result<Outcome>(qm::Error{command.error()});
        if (outcome) {
            // A successful outcome implies a parsed command, so command.value() holds here.
            // controlAnswer returns either nothing or text that starts with a comma, and can
            // follow the tag directly.
            log_.text("{\"ok\":true" + tag + controlAnswer(command.value(), outcome.value()) + "}");
            return !outcome.value().quit;
        }
        error = outcome.error();
    }
    // The error comes from parseJsonLine when there was no object, and otherwise from the outcome.
    // The session goes on either way.
    log_.text("{\"ok\":false" + tag + ",\"error\":" + jsonString(error) + "}");
    return true;
}

}  // namespace sim
