// qmusb-sim: serves virtual boards to the EZ-USB driver stand-in, prints
// every request they receive and takes commands on standard input.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bench_play.h"
#include "board/board_server.h"
#include "console.h"
#include "console_text.h"
#include "control.h"
#include "control_json.h"
#include "decoded_request.h"
#include "executor.h"
#include "ezusb/device_dir.h"
#include "options.h"
#include "qm/hex.h"
#include "serving/command_line.h"
#include "serving/log.h"

namespace {

void printStart(board::BoardServer& server, const sim::Options& options, serving::Log& log) {
    log.text("qmusb-sim: serving " + std::to_string(options.boards) +
             (options.boards == 1 ? " board" : " boards") + " in " + server.directory() +
             (options.bench.empty() ? "" : " from " + options.benchPath));
    for (size_t i = 0; i < options.numbers.size(); ++i) {
        const int n = options.numbers[i];
        const std::string wiring = !options.bench.empty()
                                       ? ", bench board " + options.bench[i].name + ", " +
                                             std::to_string(options.bench[i].rules.size()) +
                                             " sim rules"
                                   : options.manual ? ", manual wiring"
                                                    : ", loopback wiring";
        log.text("board " + std::to_string(n) + ": " + ezusb::win32DeviceName(n) + " at " +
                 server.socketPath(n) + ", id " + qm::hex8(options.ids[i]) + wiring);
    }
    log.text("qmusb-sim: type help for commands");
}

constexpr size_t kMaxLine = 1024;

int fail(const std::string& error) {
    std::fprintf(stderr, "qmusb-sim: %s\n", error.c_str());
    return 1;
}

// Reads commands until quit or a stop signal. After the end of its input it
// keeps serving until a signal, so it can run in the background with
// </dev/null, unless `endAtEof`: a program driving the control mode that
// goes away, however it ends, takes the simulator with it.
// Shown while standard input is a terminal, so a person sees where to type;
// a program feeding commands through a pipe gets its answers alone.
constexpr char kPrompt[] = "qmusb-sim> ";

// `execute` runs one line (false: quit); `tell` prints what the loop itself
// has to say, in the mode's form; `prompt`, when given, asks for a line.
void run(const std::function<bool(const std::string&)>& execute,
         const std::function<void(const std::string&)>& tell, int signalFd,
         const std::function<void()>& prompt, bool endAtEof) {
    if (prompt) prompt();
    std::string pending;
    bool inputOpen = true;
    bool discarding = false;  // inside an overlong line, up to its newline
    while (true) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int rc = poll(fds, inputOpen ? 2 : 1, -1);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            tell(std::string("qmusb-sim: poll: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info;
            if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                tell(std::string("qmusb-sim: ") + strsignal(info.ssi_signo) + ", stopping");
            }
            return;
        }
        if (!inputOpen || fds[1].revents == 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            inputOpen = false;
            if ((!discarding && !pending.empty() && !execute(pending)) || endAtEof) {
                return;
            }
            pending.clear();
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (discarding) {
                discarding = false;
                continue;
            }
            if (!execute(line)) {
                return;
            }
            if (prompt) prompt();
        }
        // No command is this long: drop the line rather than hold it all.
        if (pending.size() > kMaxLine) {
            if (!discarding) {
                tell("error: line too long");
            }
            discarding = true;
            pending.clear();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    sim::Options options;
    int signalFd = -1;
    if (auto status = serving::startServer("qmusb-sim", argc, argv, sim::parseOptions, sim::usage(),
                                           &options, &signalFd)) {
        return *status;
    }

    // A reader that stops reading (a pipe, a pager, Ctrl+S) must never stop
    // a board answering: every line goes through the log's queue. The
    // control mode writes the servers' own lines as events of its form.
    auto log = options.control ? serving::Log::toStandardOutput([](const std::string& text) {
        return sim::messageEvent("log", text);
    })
                               : serving::Log::toStandardOutput();
    if (!log) return fail(log.error());
    serving::ServeOptions serve;
    serve.maxConnections = options.common.maxConnections;
    serve.keepOutputs = options.common.keepOutputs;
    serve.log = log.value().get();
    // The servers' own lines name a board as the request lines do.
    serve.linePrefix = sim::boardPrefix;
    auto started = board::BoardServer::start(serve);
    if (!started) return fail(started.error());
    board::BoardServer& server = *started.value();
    if (!options.quiet) {
        const bool control = options.control;
        server.setObserver([&log, control](int number, const board::LoggedRequest& request) {
            const sim::DecodedRequest decoded = sim::decodeRequest(request);
            if (control) {
                log.value()->text(sim::requestEvent(number, decoded));
            } else {
                log.value()->line(sim::describeRequest(number, decoded));
            }
        });
    }
    std::map<int, board::FaultyDevice*> faults;
    for (size_t i = 0; i < options.numbers.size(); ++i) {
        const int n = options.numbers[i];
        board::BoardConfig config;
        config.id = options.ids[i];
        config.wiring = options.manual || !options.bench.empty() ? board::Wiring::Manual
                                                                 : board::Wiring::Loopback;
        // Both modes answer "log" from the record (bounded in bytes).
        config.record = true;
        auto added = server.add(n, config, [&faults, n](board::VirtualBoard& firmware) {
            auto device = std::make_unique<board::FaultyDevice>(firmware);
            faults[n] = device.get();
            return device;
        });
        if (!added) return fail(added.error());
    }
    // Changes the product makes are told apart from the test's own: an
    // event of their own in the control mode, a line of their own otherwise.
    sim::BenchPlay bench(server, options.bench,
                         [&log, &options](const sim::BenchBoard& b, const board::RuleChange& c) {
                             if (options.control) {
                                 log.value()->text(sim::ruleEvent(b.number, b, c));
                             } else {
                                 log.value()->line(sim::describeChange(b.number, b, c));
                             }
                         });
    sim::Executor executor(server, faults,
                           options.manual ? board::Wiring::Manual : board::Wiring::Loopback, bench);
    if (options.control) {
        log.value()->text(sim::readyEvent(server, options));
        sim::Control control(executor, *log.value());
        run([&](const std::string& line) { return control.execute(line); },
            [&log](const std::string& text) {
                log.value()->text(sim::messageEvent("message", text));
            },
            signalFd, {}, true);
        log.value()->text(sim::messageEvent("stopped", "qmusb-sim: stopped"));
        return 0;
    }
    printStart(server, options, *log.value());
    sim::Console console(executor, *log.value());
    std::function<void()> prompt;
    if (isatty(STDIN_FILENO) == 1) prompt = [&log] { log.value()->prompt(kPrompt); };
    run([&](const std::string& line) { return console.execute(line); },
        [&log](const std::string& text) { log.value()->text(text); }, signalFd, prompt, false);
    log.value()->text("qmusb-sim: stopped");
    return 0;
}
