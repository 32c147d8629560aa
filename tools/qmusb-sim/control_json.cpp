/*
 * Builds the JSON text of the control mode: the members that answer a command, and the one-line
 * events for readiness, requests, rule changes and messages. The text is joined by hand from
 * field, which writes a member with a leading comma, so the first member of an object has to be
 * written without it. requestFields serves both the log answer and the live request event, which
 * therefore carry the same members for a request.
 */
#include "control_json.h"

#include <chrono>

#include "qm/json.h"

namespace sim {

namespace {

using qm::jsonString;

using Kind = DecodedRequest::Kind;

// The value goes in as it is, so it must already be JSON: text has to pass through jsonString
// first, while arrays and objects are passed ready built.
std::string field(const char* name, const std::string& json) {
    return std::string(",\"") + name + "\":" + json;
}

std::string field(const char* name, int64_t value) {
    return field(name, std::to_string(value));
}

std::string flag(const char* name, bool value) {
    return field(name, std::string(value ? "true" : "false"));
}

template <typename T>
std::string optionalField(const char* name, const std::optional<T>& value) {
    // An empty value leaves the member out altogether; it is not written as null.
    return value ? field(name, static_cast<int64_t>(*value)) : std::string();
}

// Counted from the steady clock's own epoch, so these times can be compared with each other but
// are not times of day.
int64_t steadyNs(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Read:
            return "read";
        case Kind::Write:
            return "write";
        case Kind::String:
            return "string";
        case Kind::Claim:
            return "claim";
        case Kind::Other:
            break;
    }
    return "other";
}

}  // namespace

// Returns the members without braces and without a leading comma, which is why the first one is
// not written by field. controlAnswer adds the braces, requestEvent the comma.
std::string requestFields(const DecodedRequest& r) {
    std::string out = "\"time_ns\":" + std::to_string(steadyNs(r.time)) +
                      field("kind", jsonString(kindName(r.kind)));
    // The kind decides which members come first; the sizes, ok and error that follow are written
    // for each kind, also for a request that failed.
    if (r.kind == Kind::Read || r.kind == Kind::Write) {
        out += field("pipe", r.pipe) + optionalField("id", r.id) + optionalField("input", r.input) +
               optionalField("output", r.output) + optionalField("enable", r.enable);
    } else if (r.kind == Kind::String) {
        out += field("index", r.index) + field("language", r.language);
    } else if (r.kind == Kind::Claim) {
        out += field("flags", static_cast<int64_t>(r.claimFlags)) +
               field("lease_ms", static_cast<int64_t>(r.leaseMs)) +
               field("keep_ms", static_cast<int64_t>(r.keepMs)) +
               field("safe_output", r.safeOutput) + field("safe_enable", r.safeEnable) +
               field("wait_ms", static_cast<int64_t>(r.waitMs)) +
               (r.claimState ? field("state", static_cast<int64_t>(*r.claimState)) : std::string());
    } else {
        out += field("code", r.code);
    }
    out += field("in_len", static_cast<int64_t>(r.inLen)) + field("out_len", r.outLen) +
           field("bytes", static_cast<int64_t>(r.bytes)) + flag("ok", r.ok) +
           field("error", r.error);
    // A language list takes precedence over text when both are set. The ids are decimal: 0x0409
    // and 0x0407 give [1033,1031].
    if (r.languages) {
        std::string ids;
        for (uint16_t id : *r.languages) ids += (ids.empty() ? "" : ",") + std::to_string(id);
        out += field("languages", "[" + ids + "]");
    } else if (r.text) {
        out += field("text", jsonString(*r.text));
    }
    return out;
}

// null, or who holds the board and for how long yet.
std::string claimObject(const serving::ClaimState& c) {
    // A free board gives null, so a board object has the claim member whether the board is claimed
    // or not.
    if (!c.held) return "null";
    return "{\"pid\":" + std::to_string(c.pid) + field("uid", static_cast<int64_t>(c.uid)) +
           field("holder", jsonString(c.holder)) +
           field("lease_ms", static_cast<int64_t>(c.leaseMs)) +
           field("keep_ms", static_cast<int64_t>(c.keepMs)) + flag("kept", c.kept) +
           field("left_ms", static_cast<int64_t>(c.left.count())) +
           field("safe_output", c.safeOutput) + field("safe_enable", c.safeEnable) +
           field("waiting", static_cast<int64_t>(c.waiting)) + "}";
}

// Numbers are decimal here, where the console writes hex: an enable of 0x00FF goes out as 255.
// Without a bench name the name member is left out.
std::string boardObject(const BoardState& s) {
    return "{\"board\":" + std::to_string(s.board) +
           (s.name.empty() ? std::string() : field("name", jsonString(s.name))) +
           field("id", s.id) + flag("plugged", s.plugged) + field("output", s.output) +
           field("enable", s.enable) + field("input", s.input) +
           field("wiring", jsonString(wiringName(s.wiring))) +
           field("connections", static_cast<int64_t>(s.connections)) +
           field("claim", claimObject(s.claim)) + "}";
}

std::string controlAnswer(const Command& command, const Outcome& outcome) {
    // Nothing to add for these, so the answer to quit is just ok and the tag. The other results
    // begin with the comma from field, as Control::execute appends them inside an object already
    // begun.
    if (command.verb == Verb::Quit || command.verb == Verb::Help) return "";
    if (command.verb == Verb::Log) {
        std::string out;
        for (const DecodedRequest& r : outcome.requests) {
            // The comma goes before each record but the first, so two give {...},{...} and an
            // empty record gives [].
            out += (out.empty() ? "{" : ",{") + requestFields(r) + "}";
        }
        return field("board", command.board.value_or(0)) + field("requests", "[" + out + "]");
    }
    // The remaining verbs answer with the boards of the outcome, as an array even for a single
    // board.
    std::string boards;
    for (const BoardState& s : outcome.boards)
        boards += (boards.empty() ? "" : ",") + boardObject(s);
    return field("boards", "[" + boards + "]");
}

std::string readyEvent(board::BoardServer& server, const Options& options) {
    std::string boards;
    // The option lists run in parallel: index i is the same board in numbers, in ids and, when
    // there is a bench, in bench. They need the same order, and the other two must be no shorter
    // than numbers.
    for (size_t i = 0; i < options.numbers.size(); ++i) {
        const int n = options.numbers[i];
        const std::string name =
            options.bench.empty() ? "" : field("name", jsonString(options.bench[i].name));
        boards += std::string(i ? "," : "") + "{\"board\":" + std::to_string(n) + name +
                  field("id", options.ids[i]) + field("socket", jsonString(server.socketPath(n))) +
                  "}";
    }
    return "{\"event\":\"ready\"" + field("directory", jsonString(server.directory())) +
           field("boards", "[" + boards + "]") + "}";
}

// requestFields starts without a comma, so it is added here between the board and the first
// request member.
std::string requestEvent(int number, const DecodedRequest& request) {
    return "{\"event\":\"request\"" + field("board", number) + "," + requestFields(request) + "}";
}

std::string ruleEvent(int number, const BenchBoard& board, const board::RuleChange& change) {
    // The rule is read through its pointer without a test, so a change must come with its rule,
    // still alive. The members follows and invert are written only for a rule that follows an
    // output.
    const board::ProductRule& rule = *change.rule;
    const std::string cause =
        rule.follows ? field("follows", jsonString(rule.outputName)) + flag("invert", rule.invert)
                     : std::string();
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(change.time.time_since_epoch())
            .count();
    // The level is written as the number 1 or 0, not as true or false like the members that go
    // through flag.
    return "{\"event\":\"rule\"" + field("board", number) + field("name", jsonString(board.name)) +
           field("line", jsonString(rule.inputName)) + field("bit", rule.input) +
           field("level", change.level ? 1 : 0) + field("input", change.input) +
           field("time_ns", ns) + cause + "}";
}

// The caller chooses the event's name, so it is quoted and escaped like the text; the other events
// have theirs fixed.
std::string messageEvent(const std::string& event, const std::string& text) {
    return "{\"event\":" + jsonString(event) + field("text", jsonString(text)) + "}";
}

}  // namespace sim
