/*
 * Runs the product rules of the bench boards against the server's virtual boards and lets a caller
 * set inputs by name. The constructor makes one player per board, whose rule changes go to the
 * optional report callback. setInput finds the board by number and the line by name before it
 * drives the firmware's input, and describeChange turns a reported change into one line of text.
 */
#include "bench_play.h"

#include <stdexcept>

#include "qm/hex.h"

namespace sim {

BenchPlay::BenchPlay(board::BoardServer& server, const std::vector<BenchBoard>& boards,
                     Report report)
    : server_(server) {
    for (const BenchBoard& b : boards) {
        // Pointers into the caller's vector are kept here and in the callback below, so that
        // vector must outlive this object and must not be resized.
        boards_[b.number] = &b;
        const BenchBoard* named = &b;
        // The callback holds its own copy of report, and may be given an empty one, which is
        // tested before each call.
        players_[b.number] = std::make_unique<board::ProductPlayer>(
            server.board(b.number), b.rules, [report, named](const board::RuleChange& change) {
                if (report) report(*named, change);
            });
    }
}

BenchPlay::~BenchPlay() = default;

const BenchBoard* BenchPlay::board(int number) const {
    auto found = boards_.find(number);
    return found == boards_.end() ? nullptr : found->second;
}

// The names passed on the way are collected, so a failed search can list what the bench does have.
int BenchPlay::numberOf(const std::string& name) const {
    std::string names;
    for (const auto& [number, b] : boards_) {
        if (b->name == name) return number;
        names += (names.empty() ? "" : ", ") + b->name;
    }
    throw std::invalid_argument("no bench board '" + name + "' (the bench has " + names + ")");
}

uint16_t BenchPlay::setInput(int number, const std::string& name, bool level) {
    const BenchBoard* b = board(number);
    if (b == nullptr) {
        throw std::invalid_argument("board " + std::to_string(number) + " is not a bench board");
    }
    const NamedLine* line = findInput(*b, name);
    if (line == nullptr) {
        throw std::invalid_argument("bench board " + b->name + " has no input '" + name +
                                    "' (its inputs: " + inputNames(*b) + ")");
    }
    const uint16_t mask = static_cast<uint16_t>(1u << line->line);
    board::VirtualBoard& firmware = server_.board(number);
    firmware.setInputLines(mask, level != line->activeLow ? mask : 0);
    return firmware.input();
}

void BenchPlay::settle(int number) {
    auto found = players_.find(number);
    // A number without a player is ignored here, whereas setInput throws for it.
    if (found != players_.end()) found->second->settle();
}

// For a rule that inverts output RELAY onto input READY, the text reads like "board 0 (name):
// READY 1 (follows not RELAY), input", followed by the input word in hex. change.rule must not be
// null.
std::string describeChange(int number, const BenchBoard& board, const board::RuleChange& change) {
    const board::ProductRule& rule = *change.rule;
    std::string why = rule.follows
                          ? std::string(rule.invert ? "follows not " : "follows ") + rule.outputName
                          : std::string("holds ") + (rule.level ? "1" : "0");
    return "board " + std::to_string(number) + " (" + board.name + "): " + rule.inputName + " " +
           (change.level ? "1" : "0") + " (" + why + "), input " + qm::hex16(change.input);
}

}  // namespace sim
