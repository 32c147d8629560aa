/*
 * Renders requests, board states and command answers as the text the console shows.
 * describeRequest chooses the wording by the request's kind; consoleAnswer uses it for the log and
 * describeBoard for status and reset. Lines about a board start with boardPrefix, in the log after
 * a time stamp. Apart from the records passed in, the only input is the clock, which stamp reads
 * to turn a steady-clock time into a time of day.
 */
#include "console_text.h"

#include <chrono>
#include <cstdio>

#include "ezusb/device_dir.h"
#include "ezusb/ioctl.h"
#include "packets/quillmar_packets.h"
#include "qm/hex.h"
#include "serving/log.h"

namespace sim {

using qm::hex16;
using qm::hex8;
using Kind = DecodedRequest::Kind;

namespace {

std::string failed(const DecodedRequest& r) {
    return "failed, error " + std::to_string(r.error);
}

// Shows just the fields the decoder filled in, and adds the sizes when the read did not return
// exactly one packet. A failed read shows the error and nothing else.
std::string describeRead(const DecodedRequest& r) {
    std::string line = "read pipe " + std::to_string(r.pipe) + ": ";
    if (!r.ok) return line + failed(r);
    std::string words;
    auto add = [&words](const char* name, const std::string& value) {
        words += (words.empty() ? "" : " ") + std::string(name) + " " + value;
    };
    if (r.id) add("id", hex8(*r.id));
    if (r.input) add("input", hex16(*r.input));
    if (r.output) add("output", hex16(*r.output));
    if (r.enable) add("enable", hex16(*r.enable));
    line += words;
    // After 0 bytes no words are expected before the bracket, and the line already ends in a
    // space, so no separator is added: "read pipe 1: (0 of 64 bytes)".
    if (r.bytes != qmwire::kPacketSize) {
        line += (r.bytes == 0 ? "" : " ") + std::string("(") + std::to_string(r.bytes) + " of " +
                std::to_string(r.outLen) + " bytes)";
    }
    return line;
}

// Without both output and enable decoded, only the size is shown. Unlike a failed read, a failed
// write still shows what was sent, with the error after it: "write pipe 0: 3 bytes, failed, error
// 5".
std::string describeWrite(const DecodedRequest& r) {
    std::string line = "write pipe " + std::to_string(r.pipe) + ": ";
    if (r.output && r.enable) {
        line += "output " + hex16(*r.output) + " enable " + hex16(*r.enable);
    } else {
        line += std::to_string(r.bytes) + " bytes";
    }
    return r.ok ? line : line + ", " + failed(r);
}

const char* claimStateName(uint32_t state) {
    switch (state) {
        case EZUSB_CLAIM_STATE_GRANTED:
            return "granted";
        case EZUSB_CLAIM_STATE_HELD:
            return "held by another";
        case EZUSB_CLAIM_STATE_FREE:
            return "free";
        case EZUSB_CLAIM_STATE_LAPSED:
            return "lapsed";
        // The state is a plain number, so values outside the four named ones need a wording too.
        default:
            return "unknown state";
    }
}

// "claim lease 5 s keep 0 ms safe 0x0000/0x0000: granted", "claim ask: free".
std::string describeClaim(const DecodedRequest& r) {
    std::string line = "claim";
    // Ask is tested before release, so a request with both flags reads as an ask. With neither
    // flag it is a request for a lease, and only then are its terms shown, the wait only when it
    // is not 0.
    if ((r.claimFlags & EZUSB_CLAIM_ASK) != 0) {
        line += " ask";
    } else if ((r.claimFlags & EZUSB_CLAIM_RELEASE) != 0) {
        line += " release";
    } else {
        line += " lease " + serving::claimTime(r.leaseMs) + " keep " +
                serving::claimTime(r.keepMs) + " safe " + hex16(r.safeOutput) + "/" +
                hex16(r.safeEnable) +
                (r.waitMs != 0 ? " wait " + serving::claimTime(r.waitMs) : "");
    }
    if (!r.ok) return line + ": " + failed(r);
    // A claim can succeed without a decoded state; the line then says just "answered".
    return line + ": " + (r.claimState ? claimStateName(*r.claimState) : "answered");
}

// A successful request ends in one of three ways: the decoded text, the list of language ids, or
// only the byte count. The last adds the full length when it is known, so a short first read shows
// as "2 bytes of 18".
std::string describeString(const DecodedRequest& r) {
    std::string line = "string " + std::to_string(r.index) + " language " + hex16(r.language) +
                       ", " + std::to_string(r.outLen) + " bytes asked: ";
    if (!r.ok) return line + failed(r);
    line += std::to_string(r.bytes) + " bytes";
    if (r.text) return line + " \"" + *r.text + "\"";
    if (r.languages) {
        std::string ids;
        for (uint16_t id : *r.languages) ids += " " + hex16(id);
        return line + " languages" + ids;
    }
    return r.length ? line + " of " + std::to_string(*r.length) : line;
}

// A record's time as the time of day its live line was stamped with.
std::string stamp(std::chrono::steady_clock::time_point time) {
    // The steady clock has no fixed relation to the time of day, so the record's age is measured
    // on it and taken off the present wall time: a record 3 s old at 12:00:10 is stamped 12:00:07.
    const auto ago = std::chrono::steady_clock::now() - time;
    return serving::timeOfDay(std::chrono::system_clock::now() -
                              std::chrono::duration_cast<std::chrono::system_clock::duration>(ago));
}

// One string with its line breaks inside, which consoleAnswer returns as a single element. The
// stall limit is written out in it, so it has to change together with kMaxStallMs.
const char* kHelp =
    "commands:\n"
    "  inputs BOARD HEX  set the board's input lines (hex, 0 to FFFF) and switch\n"
    "                    it to manual wiring; also: in BOARD HEX\n"
    "  input BOARD LINE 0|1\n"
    "                    set a named input of a --bench board to a logical level\n"
    "                    (active low applied); a sim rule that plays the line\n"
    "                    sets it again when its output next changes\n"
    "  wiring BOARD loopback|manual\n"
    "                    loopback: the inputs follow the outputs (output AND\n"
    "                    enable); also: loopback BOARD\n"
    "  unplug BOARD      remove the board's device and close its connections\n"
    "  plug BOARD        serve the board again, at power-on state (outputs\n"
    "                    disabled and 0)\n"
    "  stall BOARD MS    answer every request MS milliseconds late, up to 60000\n"
    "                    (0: on time)\n"
    "  reset BOARD       the board as served at the start: plugged, on time,\n"
    "                    inputs 0, outputs off, its first wiring, no record\n"
    "  status [BOARD]    one line per board\n"
    "  log BOARD [clear] the requests the board received, oldest first; clear:\n"
    "                    the record starts anew after them\n"
    "  help              this text\n"
    "  quit              stop serving and exit\n"
    "BOARD is a board number, or with --bench the board's name in the file.";

}  // namespace

std::string boardPrefix(int number) {
    return "board " + std::to_string(number) + ": ";
}

std::string describeRequest(int number, const DecodedRequest& r) {
    const std::string line = boardPrefix(number);
    switch (r.kind) {
        case Kind::Read:
            return line + describeRead(r);
        case Kind::Write:
            return line + describeWrite(r);
        case Kind::String:
            return line + describeString(r);
        case Kind::Claim:
            return line + describeClaim(r);
        // Leaves the switch for the general wording below, which shows the raw code and the sizes
        // in place of decoded fields.
        case Kind::Other:
            break;
    }
    // A 32-bit code takes at most eight digits, so with "0x" and the terminator 11 of the 16 bytes
    // are used; shorter codes are padded to six digits.
    char code[16];
    std::snprintf(code, sizeof code, "0x%06X", r.code);
    return line + "request " + code + ", " + std::to_string(r.inLen) + " input bytes, " +
           std::to_string(r.outLen) + " bytes asked: " + (r.ok ? "ok" : failed(r));
}

// ", claimed by pid 4242, uid 1000: qmusb write 0 00A5, lease 5 s, 4.2 s left".
std::string claimText(const serving::ClaimState& c) {
    if (!c.held) return "";
    // The time left belongs to the keep period once the claim is kept, and to the lease before
    // that: ", kept 3 s left" against ", lease 5 s, 3 s left".
    const std::string left = serving::claimTime(static_cast<uint32_t>(c.left.count()));
    return ", claimed by " + c.holder +
           (c.kept ? ", kept " + left : ", lease " + serving::claimTime(c.leaseMs) + ", " + left) +
           " left" + (c.waiting != 0 ? ", " + std::to_string(c.waiting) + " waiting" : "");
}

std::string describeBoard(const BoardState& s) {
    // The bench name and the claim add their own leading comma, so a board with neither ends at
    // its wiring.
    return boardPrefix(s.board) + "id " + hex8(s.id) + (s.plugged ? " plugged" : " unplugged") +
           " output " + hex16(s.output) + " enable " + hex16(s.enable) + " input " +
           hex16(s.input) + " " + wiringName(s.wiring) +
           (s.name.empty() ? "" : ", bench board " + s.name) + claimText(s.claim);
}

std::vector<std::string> consoleAnswer(const Command& command, const Outcome& outcome) {
    if (command.verb == Verb::Help) return {kHelp};
    if (command.verb == Verb::Quit) return {};
    if (command.verb == Verb::Status) {
        std::vector<std::string> lines;
        for (const BoardState& s : outcome.boards) lines.push_back(describeBoard(s));
        return lines;
    }
    // The verbs that get this far all require a board, and the parser refuses them without one, so
    // the 0 is only a formal fallback.
    const int number = command.board.value_or(0);
    if (command.verb == Verb::Log) {
        std::vector<std::string> lines;
        for (const DecodedRequest& r : outcome.requests) {
            lines.push_back(stamp(r.time) + " " + describeRequest(number, r));
        }
        // The count follows the requests even when there are none, so an empty record still gets
        // an answer: "board 0: 0 requests recorded".
        lines.push_back(boardPrefix(number) + std::to_string(outcome.requests.size()) +
                        (outcome.requests.size() == 1 ? " request" : " requests") +
                        (command.clear ? " recorded, record cleared" : " recorded"));
        return lines;
    }
    // The verbs below answer from the state after the command, so the executor has to return at
    // least one board for them; at() throws on an empty list.
    const BoardState& s = outcome.boards.at(0);
    const std::string line = boardPrefix(number);
    switch (command.verb) {
        case Verb::Inputs:
            return {line + "input " + hex16(s.input) + ", manual wiring"};
        case Verb::Input:
            return {line + command.line + " " + (command.level ? "1" : "0") + ", input " +
                    hex16(s.input)};
        case Verb::Wiring:
            return {line + wiringName(s.wiring) + " wiring, input " + hex16(s.input)};
        case Verb::Unplug:
            return {line + "unplugged"};
        case Verb::Plug:
            return {line + "plugged as " + ezusb::win32DeviceName(number)};
        case Verb::Stall:
            return {line + (command.stallMs == 0
                                ? std::string("answers at once")
                                : "answers " + std::to_string(command.stallMs) + " ms late")};
        case Verb::Reset:
            // describeBoard begins with the same prefix as line, so its first line.size()
            // characters are cut to keep the board from being named twice.
            return {line + "reset; " + describeBoard(s).substr(line.size())};
        default:
            return {};
    }
}

}  // namespace sim
