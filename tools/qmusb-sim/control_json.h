// The control mode's renderer: requests, boards, answers and events as
// JSON objects, one per line.
#pragma once

#include <string>

#include "bench_boards.h"
#include "board/board_server.h"
#include "board/product_rules.h"
#include "command.h"
#include "decoded_request.h"
#include "executor.h"
#include "options.h"

namespace sim {

// The fields of a request, without braces, as the record and the stream
// show it: "\"time_ns\":...,\"kind\":...".
std::string requestFields(const DecodedRequest& request);

// One board of a status answer, braces included.
std::string boardObject(const BoardState& state);

// The fields of the answer to `command` after "ok":true, each after a comma.
std::string controlAnswer(const Command& command, const Outcome& outcome);

// The first line: the directory and every board's socket and ID.
std::string readyEvent(board::BoardServer& server, const Options& options);
// One request a board received, as streamed (without --quiet).
std::string requestEvent(int number, const DecodedRequest& request);
// One change a bench board's rule made, as streamed: the product's
// answer, told apart from the test's own stimulus.
std::string ruleEvent(int number, const BenchBoard& board, const board::RuleChange& change);
// Something the servers did on their own, or why the program stops.
std::string messageEvent(const std::string& event, const std::string& text);

}  // namespace sim
