// qmusb-sim: serves virtual boards to the EZ-USB driver stand-in, prints
// every request they receive and takes commands on standard input.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "board/board_server.h"
#include "console.h"
#include "control.h"
#include "format.h"
#include "options.h"
#include "output.h"
#include "qm/version.h"
#include "serving/hex.h"
#include "serving/stop_signals.h"

namespace {

void printStart(board::BoardServer& server, const sim::Options& options) {
    sim::printLine("qmusb-sim: serving " + std::to_string(options.boards) +
                   (options.boards == 1 ? " board" : " boards") + " in " + server.directory());
    for (int n = 0; n < options.boards; ++n) {
        sim::printLine("board " + std::to_string(n) + ": " + sim::deviceName(n) + " at " +
                       server.socketPath(n) + ", id " + serving::hex8(options.ids[n]) +
                       (options.manual ? ", manual wiring" : ", loopback wiring"));
    }
    sim::printLine("qmusb-sim: type help for commands");
}

// Bounds the unfinished line held between reads, after the complete lines have been taken out.
constexpr size_t kMaxLine = 1024;

// Reads commands until quit or a stop signal; after end of input it keeps
// serving until a signal, so it can run in the background with </dev/null.
// `execute` runs one line (false: quit); `tell` prints what the loop itself
// has to say, in the mode's form.
void run(const std::function<bool(const std::string&)>& execute,
         const std::function<void(const std::string&)>& tell, int signalFd) {
    // Holds what has arrived since the last newline, so a command split over several reads is
    // joined before it runs.
    std::string pending;
    bool inputOpen = true;
    bool discarding = false;  // inside an overlong line, up to its newline
    while (true) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // After end of input stdin would report ready at once every time and turn the loop into a
        // busy one, so only the signal descriptor is polled from then on.
        int rc = poll(fds, inputOpen ? 2 : 1, -1);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            tell(std::string("qmusb-sim: poll: ") + std::strerror(errno));
            return;
        }
        // Looked at before stdin, so a stop signal wins over commands that are already waiting.
        // The loop ends even if the read fails; just the message is lost then.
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
        // Neither means the input has ended: the read was interrupted, or a non-blocking stdin had
        // nothing to give.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // End of input and a read error are treated alike. A last command without a newline still
        // runs, unless it is the tail of an overlong line, and serving then goes on until a
        // signal.
        if (n <= 0) {
            inputOpen = false;
            if (!discarding && !pending.empty() && !execute(pending)) {
                return;
            }
            pending.clear();
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        // One read may bring several commands, which run in order. Those after a quit are not run.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Accepts lines that end in CR LF.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // This newline ends the overlong line, so its tail is thrown away and the next line
            // runs as usual.
            if (discarding) {
                discarding = false;
                continue;
            }
            if (!execute(line)) {
                return;
            }
        }
        // No command is this long: drop the line rather than hold it all.
        if (pending.size() > kMaxLine) {
            // Reported once per line, however many reads it takes. For a line of 5000 bytes read
            // as 4096 and then 904, the first part gives the error and is dropped, and the second,
            // which holds the newline, is skipped without a word.
            if (!discarding) {
                tell("error: line too long");
            }
            discarding = true;
            pending.clear();
        }
    }
}

}  // namespace

// Exits with 2 for bad options, 1 when startup or serving throws or signals cannot be watched, and
// 0 otherwise, which includes a stop by signal.
int main(int argc, char** argv) {
    sim::Options options;
    std::string error;
    if (!sim::parseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "qmusb-sim: %s\n%s", error.c_str(), sim::usage());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::usage(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("qmusb-sim " QM_VERSION);
        return 0;
    }
    int signalFd = serving::watchStopSignals();
    if (signalFd < 0) {
        std::fprintf(stderr, "qmusb-sim: cannot watch signals: %s\n", std::strerror(errno));
        return 1;
    }

    try {
        board::ServingOptions serving;
        serving.maxConnections = options.maxConnections;
        serving.keepOutputs = options.keepOutputs;
        serving.log = [](const std::string& line) { sim::printLine(sim::elapsed() + " " + line); };
        // In control mode the server's log lines must take the event form too, so that a program
        // reading the output doesn't meet plain text among the events.
        if (options.control) {
            serving.log = [](const std::string& line) {
                sim::printLine(sim::Control::messageEvent("log", line));
            };
        }
        board::BoardServer server(serving);
        // The observer is set before any board is added, so that the first request is printed as
        // well. With quiet no observer is set, but control mode still keeps its record.
        if (options.control && !options.quiet) {
            server.setObserver([](int number, const board::LoggedRequest& request) {
                sim::printLine(sim::Control::requestEvent(number, request));
            });
        } else if (!options.quiet) {
            server.setObserver([](int number, const board::LoggedRequest& request) {
                sim::printLine(sim::elapsed() + " " + sim::describeRequest(number, request));
            });
        }
        for (int n = 0; n < options.boards; ++n) {
            board::BoardConfig config;
            // options.ids needs an entry for every board number below options.boards.
            config.id = options.ids[n];
            config.wiring = options.manual ? board::Wiring::Manual : board::Wiring::Loopback;
            // Each request is printed, never read back; the control mode
            // answers "log" from the record.
            config.record = options.control;
            server.add(n, config);
        }
        if (options.control) {
            // Printed once the boards have been added and before the first command is read, so a
            // controlling program can wait for it.
            sim::printLine(sim::Control::ready(server, options));
            sim::Control control(server, options);
            // Blocks until quit, a stop signal or a poll failure. The control object and the
            // server are destroyed when the try block is left, so here the stopped event comes
            // before the server goes down.
            run([&](const std::string& line) { return control.execute(line); },
                [](const std::string& text) {
                    sim::printLine(sim::Control::messageEvent("message", text));
                },
                signalFd);
            sim::printLine(sim::Control::messageEvent("stopped", "qmusb-sim: stopped"));
            return 0;
        }
        printStart(server, options);
        // The console refers to the server, so it is declared after it and destroyed first.
        sim::Console console(server, options.boards);
        run([&](const std::string& line) { return console.execute(line); },
            [](const std::string& text) { sim::printLine(text); }, signalFd);
    } catch (const std::exception& e) {
        // The server has already been destroyed by the time this prints, since leaving the try
        // block unwinds it.
        std::fprintf(stderr, "qmusb-sim: %s\n", e.what());
        return 1;
    }
    // In console mode this comes after the server's destructor has finished.
    sim::printLine("qmusb-sim: stopped");
    return 0;
}
