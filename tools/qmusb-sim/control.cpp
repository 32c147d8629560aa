#include "control.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "ezusb/ioctl.h"
#include "packets/quillmar_packets.h"
#include "packets/string_descriptor.h"

namespace sim {

namespace {

using Kind = JsonValue::Kind;

std::string field(const char* name, const std::string& json) {
    return std::string(",\"") + name + "\":" + json;
}

std::string field(const char* name, int64_t value) {
    return field(name, std::to_string(value));
}

std::string flag(const char* name, bool value) {
    return field(name, std::string(value ? "true" : "false"));
}

int64_t integer(const JsonObject& object, const char* name, int64_t low, int64_t high) {
    auto it = object.find(name);
    if (it == object.end()) {
        throw std::invalid_argument(std::string("missing \"") + name + "\"");
    }
    const JsonValue& v = it->second;
    if (v.kind != Kind::Number || v.number < low || v.number > high) {
        throw std::invalid_argument(std::string("\"") + name + "\" must be a whole number from " +
                                    std::to_string(low) + " to " + std::to_string(high) + ", not " +
                                    (v.kind == Kind::String ? jsonString(v.text)
                                     : v.text.empty()       ? "null"
                                                            : v.text));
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

int64_t steadyNs(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The decoded fields of one request, as the record and the stream show it.
std::string requestFields(const board::LoggedRequest& r) {
    std::string out = field("time_ns", steadyNs(r.time));
    const std::vector<uint8_t>& b = r.bytes;
    const bool record = r.input.size() >= EZUSB_PIPE_RECORD_SIZE;
    if (r.code == EZUSB_IOCTL_BULK_READ && record) {
        out += field("kind", jsonString("read")) + field("pipe", r.pipe);
        if (r.ok && b.size() > qmwire::status::kId) {
            out += field("id", b[qmwire::status::kId]);
        }
        if (r.ok && b.size() >= qmwire::status::kInput + 2) {
            out += field("input", qmwire::getWord(&b[qmwire::status::kInput]));
        }
        if (r.ok && b.size() >= qmwire::status::kOutput + 2) {
            out += field("output", qmwire::getWord(&b[qmwire::status::kOutput]));
        }
        if (r.ok && b.size() >= qmwire::status::kOutputEnable + 2) {
            out += field("enable", qmwire::getWord(&b[qmwire::status::kOutputEnable]));
        }
    } else if (r.code == EZUSB_IOCTL_BULK_WRITE && record) {
        out += field("kind", jsonString("write")) + field("pipe", r.pipe);
        if (b.size() == qmwire::kPacketSize) {
            out += field("output", qmwire::getWord(&b[qmwire::command::kOutput])) +
                   field("enable", qmwire::getWord(&b[qmwire::command::kOutputEnable]));
        }
    } else if (r.code == EZUSB_IOCTL_GET_STRING_DESCRIPTOR && record) {
        out += field("kind", jsonString("string")) +
               field("index", r.input[EZUSB_STRING_REQUEST_INDEX]) +
               field("language", qmwire::getWord(&r.input[EZUSB_STRING_REQUEST_LANGUAGE]));
    } else {
        out += field("kind", jsonString("other")) + field("code", r.code);
    }
    out += field("in_len", static_cast<int64_t>(r.input.size())) + field("out_len", r.outLen) +
           field("bytes", static_cast<int64_t>(b.size())) + flag("ok", r.ok) +
           field("error", r.error);
    // The text only of a whole descriptor: a first short request for its
    // length byte tells nothing of it.
    const bool whole = !b.empty() && b.size() >= b[qmwire::string_descriptor::kLength];
    if (r.code == EZUSB_IOCTL_GET_STRING_DESCRIPTOR && record && r.ok && whole &&
        r.input[EZUSB_STRING_REQUEST_INDEX] == 0) {
        std::string ids;
        for (size_t i = qmwire::string_descriptor::kText; i + 1 < b.size(); i += 2) {
            ids += (ids.empty() ? "" : ",") + std::to_string(qmwire::getWord(&b[i]));
        }
        out += field("languages", "[" + ids + "]");
    } else if (r.code == EZUSB_IOCTL_GET_STRING_DESCRIPTOR && record && r.ok && whole) {
        std::string t;
        for (size_t i = qmwire::string_descriptor::kText; i + 1 < b.size(); i += 2) {
            unsigned unit = qmwire::getWord(&b[i]);
            t += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
        }
        out += field("text", jsonString(t));
    }
    return out;
}

}  // namespace

std::string Control::ready(board::BoardServer& server, const Options& options) {
    std::string boards;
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

std::string Control::requestEvent(int number, const board::LoggedRequest& request) {
    return "{\"event\":\"request\"" + field("board", number) + requestFields(request) + "}";
}

std::string Control::ruleEvent(int number, const BenchBoard& board,
                               const board::RuleChange& change) {
    const board::ProductRule& rule = *change.rule;
    const std::string cause =
        rule.follows ? field("follows", jsonString(rule.outputName)) + flag("invert", rule.invert)
                     : std::string();
    return "{\"event\":\"rule\"" + field("board", number) + field("name", jsonString(board.name)) +
           field("line", jsonString(rule.inputName)) + field("bit", rule.input) +
           field("level", change.level ? 1 : 0) + field("input", change.input) +
           field("time_ns", steadyNs(change.time)) + cause + "}";
}

std::string Control::messageEvent(const std::string& event, const std::string& text) {
    return "{\"event\":" + jsonString(event) + field("text", jsonString(text)) + "}";
}

bool Control::execute(const std::string& line) {
    std::string error;
    std::optional<JsonObject> object = parseJsonLine(line, &error);
    std::string tag;
    bool quit = false;
    if (object) {
        auto t = object->find("tag");
        if (t != object->end()) {
            tag = field("tag", t->second.kind == Kind::String ? jsonString(t->second.text)
                               : t->second.text.empty()       ? std::string("null")
                                                              : t->second.text);
        }
        try {
            std::string command = text(*object, "command");
            log_.text("{\"ok\":true" + tag + run(command, *object, &quit) + "}");
            return !quit;
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    log_.text("{\"ok\":false" + tag + field("error", jsonString(error)) + "}");
    return true;
}

int Control::boardOf(const JsonObject& object) const {
    auto it = object.find("board");
    if (it != object.end() && it->second.kind == Kind::String && !bench_.empty()) {
        return bench_.numberOf(it->second.text);
    }
    const std::vector<int>& served = options_.numbers;
    const int number = static_cast<int>(integer(object, "board", 0, served.back()));
    if (std::find(served.begin(), served.end(), number) == served.end()) {
        std::string list;
        for (int n : served) list += (list.empty() ? "" : ", ") + std::to_string(n);
        throw std::invalid_argument("no board " + std::to_string(number) + " (boards " + list +
                                    ")");
    }
    return number;
}

std::string Control::run(const std::string& command, const JsonObject& object, bool* quit) {
    if (command == "quit") {
        *quit = true;
        return "";
    }
    if (command == "status") {
        std::string boards;
        if (object.count("board")) {
            return field("boards", "[" + status(boardOf(object)) + "]");
        }
        for (int n : options_.numbers) {
            boards += (boards.empty() ? "" : ",") + status(n);
        }
        return field("boards", "[" + boards + "]");
    }
    if (command == "log") {
        int number = boardOf(object);
        return log(number, boolean(object, "clear"));
    }
    // The name first: an unknown command is not answered with a missing board.
    static const std::set<std::string> kBoardCommands = {"inputs", "input", "wiring", "unplug",
                                                         "plug",   "reset", "stall"};
    if (kBoardCommands.count(command) == 0) {
        throw std::invalid_argument(
            "unknown command " + jsonString(command) +
            " (inputs, input, wiring, unplug, plug, stall, reset, status, log, quit)");
    }
    int number = boardOf(object);
    board::VirtualBoard& board = server_.board(number);
    if (command == "inputs") {
        board.setInputs(static_cast<uint16_t>(integer(object, "word", 0, 0xFFFF)));
        board.setWiring(board::Wiring::Manual);
    } else if (command == "input") {
        auto level = object.find("level");
        if (level == object.end() ||
            !(level->second.kind == Kind::Bool ||
              (level->second.kind == Kind::Number &&
               (level->second.number == 0 || level->second.number == 1)))) {
            throw std::invalid_argument("\"level\" must be true, false, 0 or 1");
        }
        const bool on =
            level->second.kind == Kind::Bool ? level->second.boolean : level->second.number == 1;
        bench_.setInput(number, text(object, "line"), on);
    } else if (command == "wiring") {
        std::string wiring = text(object, "wiring");
        if (wiring != "loopback" && wiring != "manual") {
            throw std::invalid_argument("\"wiring\" must be \"loopback\" or \"manual\", not " +
                                        jsonString(wiring));
        }
        board.setWiring(wiring == "loopback" ? board::Wiring::Loopback : board::Wiring::Manual);
    } else if (command == "unplug") {
        server_.unplug(number);
    } else if (command == "plug") {
        plug(number);
    } else if (command == "reset") {
        // As the board was served at start: plugged, on time, inputs 0,
        // outputs disabled and 0, the wiring it started with, no record.
        plug(number);
        board::FaultyDevice& faults = *faults_.at(number);
        faults.setStall(std::chrono::milliseconds(0));
        faults.setShortTransfer(0);
        faults.setFailRequests(false);
        board.setInputs(0);
        const bool bench = bench_.board(number) != nullptr;
        board.setWiring(options_.manual || bench ? board::Wiring::Manual : board::Wiring::Loopback);
        board.powerOn();
        bench_.settle(number);
        board.clearLog();
    } else {  // stall
        faults_.at(number)->setStall(std::chrono::milliseconds(integer(object, "ms", 0, 60000)));
    }
    return field("boards", "[" + status(number) + "]");
}

void Control::plug(int number) {
    const qm::Status plugged = server_.plug(number);
    if (!plugged) throw std::runtime_error(plugged.error());
}

std::string Control::status(int number) {
    board::VirtualBoard& board = server_.board(number);
    const BenchBoard* named = bench_.board(number);
    return "{\"board\":" + std::to_string(number) +
           (named ? field("name", jsonString(named->name)) : std::string()) +
           field("id", board.id()) + flag("plugged", server_.plugged(number)) +
           field("output", board.output()) + field("enable", board.outputEnable()) +
           field("input", board.input()) +
           field("wiring",
                 jsonString(board.wiring() == board::Wiring::Loopback ? "loopback" : "manual")) +
           field("connections", static_cast<int64_t>(server_.connectionCount(number))) + "}";
}

std::string Control::log(int number, bool clear) {
    board::VirtualBoard& board = server_.board(number);
    const std::vector<board::LoggedRequest> records = clear ? board.takeLog() : board.log();
    std::string out;
    for (const board::LoggedRequest& r : records) {
        out += (out.empty() ? "{" : ",{") + requestFields(r).substr(1) + "}";
    }
    return field("board", number) + field("requests", "[" + out + "]");
}

}  // namespace sim
