// qmusb: Quillmar-Usb boards from the command line, through libqmusb as any
// program uses it (selftest alone through QuillmarUsb, loaded when it runs).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "arguments.h"
#include "bench_names.h"
#include "commands.h"
#include "failure.h"
#include "qm/version.h"
#include "stop_signal.h"
#include "text.h"

namespace {

// A row of the command table. run gets the arguments from the command's name on and returns the
// process's exit status.
struct Command {
    const char* name;
    int (*run)(int, char**);
    bool json;  // takes --json, and so gives its failures as JSON under it
};

// Searched from the top for an exact name. remote has no row, because run() handles it before the
// search and it normally does not return.
const Command commands[] = {
    {"list", qmcli::runList, true},      {"info", qmcli::runInfo, true},
    {"read", qmcli::runRead, true},      {"write", qmcli::runWrite, true},
    {"watch", qmcli::runWatch, true},    {"wait", qmcli::runWait, true},
    {"record", qmcli::runRecord, false}, {"selftest", qmcli::runSelftest, false},
    {"bench", qmcli::runBench, true},
};

// --json among a command's arguments (before any "--"), seen before they
// are parsed, so that a bad argument beside it is reported as JSON too.
bool jsonAsked(int argc, char** argv) {
    // Starts at 2, since argv[1] is the command's name. Only the whole word --json counts.
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            return true;
        }
    }
    return false;
}

const char usage[] =
    "Usage: qmusb COMMAND [OPTION]... [ARGUMENT]...\n"
    "Reads, watches, records and drives Quillmar-Usb digital I/O boards.\n"
    "\n"
    "Commands:\n"
    "  list               the boards present, with ID and strings (--watch)\n"
    "  info BOARD         the same for one board\n"
    "  read BOARD         the input, output and enable words\n"
    "  write BOARD HEX    set the output word (--hold keeps it set)\n"
    "  watch BOARD        a line per edge of the inputs\n"
    "  wait BOARD         wait for an edge or a level on input lines\n"
    "  record BOARD       record the ports to VCD or CSV, and draw them\n"
    "  selftest BOARD     a short session through QuillmarUsb, call by call\n"
    "  bench              the bench file's boards: does each answer, with its ID?\n"
    "  remote [USER@]HOST another host's boards here, through ssh\n"
    "\n"
    "BOARD is a number from 0 (selftest: 0 to 7), --id ID, or a board of the\n"
    "bench file given by --bench FILE (before COMMAND or after it) or\n"
    "$QMUSB_BENCH, whose lines may then be named. Words are 1 to 4 hex digits;\n"
    "durations a number and a unit: 500ms, 10s, 2m. Only write and selftest\n"
    "change a board's outputs; write disables and clears them when it lets go.\n"
    "\n"
    "  --bench FILE  the bench file     -h, --help  this text (COMMAND --help too)\n"
    "  -V, --version the version\n"
    "Exit status: 0 done, 1 a failure (the message says which board, where and\n"
    "why) or a time-out, 2 bad arguments or a bad bench file.\n";

// `qmusb remote ...` is qmusb-remote, installed beside qmusb: replaces this
// process with it, or returns the exit status of the failure.
int runRemote(int argc, char** argv) {
    // One byte is kept back, though the result is used by its length and not as a terminated
    // string.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "qmusb remote: cannot find qmusb's own directory: %s\n",
                     std::strerror(errno));
        return qmcli::kExitFailed;
    }
    // readlink adds no terminating null, so the length it returned sets the end of the string.
    std::string program(self, static_cast<size_t>(length));
    // Keeps the folder with its slash and swaps the file name: /usr/bin/qmusb gives
    // /usr/bin/qmusb-remote.
    program = program.substr(0, program.rfind('/') + 1) + "qmusb-remote";
    // The new program's argv: its own name, then what followed the word remote, then the null that
    // execv needs as the end. So 'qmusb remote host list' runs as 'qmusb-remote host list'.
    std::vector<char*> args;
    args.push_back(const_cast<char*>("qmusb-remote"));
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // Text still in stdio's buffer would be lost when execv replaces the process, so it goes out
    // first.
    std::fflush(stdout);
    execv(program.c_str(), args.data());
    // Reached only when execv failed, as it does not return on success. errno still holds its
    // reason.
    std::fprintf(stderr, "qmusb remote: cannot run %s: %s\n", program.c_str(),
                 std::strerror(errno));
    return qmcli::kExitFailed;
}

// The command's exit status; argv[1] is its name.
// `bench` is --bench FILE given before the command, or null.
int run(int argc, char** argv, const char* bench) {
    // Needs argc of at least 2, which main() checks before it calls here.
    const char* name = argv[1];
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0 ||
        std::strcmp(name, "help") == 0) {
        std::fputs(usage, stdout);
        return qmcli::kExitDone;
    }
    if (std::strcmp(name, "--version") == 0 || std::strcmp(name, "-V") == 0) {
        std::printf("qmusb %s\n", QM_VERSION);
        return qmcli::kExitDone;
    }
    if (std::strcmp(name, "remote") == 0) {
        return runRemote(argc, argv);
    }
    for (const Command& command : commands) {
        if (std::strcmp(name, command.name) != 0) {
            continue;
        }
        // Only a known command gets here, so help, version and remote run without these handlers.
        qmcli::installStopHandlers();
        // Settled before the try block, because the handlers below need it even when the command
        // throws before it has parsed its options.
        const bool json = command.json && jsonAsked(argc, argv);
        if (json) {
            qmcli::failuresAsJson(name);
        }
        try {
            // Inside the try, so that an exception from here gets the same report and exit status
            // as one from the command.
            if (bench != nullptr) {
                qmcli::useBench(bench);
            }
            // Shifts by one, so the command sees its own name as argv[0]: 'qmusb read 0' reaches
            // runRead with argc 2 and argv {read, 0}.
            return command.run(argc - 1, argv + 1);
        } catch (const qmcli::BenchError& e) {
            // A bad bench file exits like bad arguments, but without the hint to try --help, which
            // would not explain it.
            if (json) {
                qmcli::sayFailure(e.what(), qmcli::kExitUsage);
            } else {
                std::fprintf(stderr, "qmusb %s: %s\n", name, e.what());
            }
            return qmcli::kExitUsage;
        } catch (const qmcli::UsageError& e) {
            if (json) {
                qmcli::sayFailure(e.what(), qmcli::kExitUsage);
            } else {
                std::fprintf(stderr, "qmusb %s: %s\nTry 'qmusb %s --help'.\n", name, e.what(),
                             name);
            }
            return qmcli::kExitUsage;
        } catch (const std::exception& e) {
            // The last handler takes every other standard exception as a failure of the work
            // itself, so the status is kExitFailed and not kExitUsage.
            if (json) {
                qmcli::sayFailure(e.what(), qmcli::kExitFailed);
            } else {
                std::fprintf(stderr, "qmusb %s: %s\n", name, e.what());
            }
            return qmcli::kExitFailed;
        }
    }
    // No row matched. A leading dash only picks the word for the message: '--foo' is an unknown
    // option, 'foo' an unknown command.
    std::fprintf(stderr, "qmusb: unknown %s '%s'\nTry 'qmusb --help'.\n",
                 name[0] == '-' ? "option" : "command", name);
    return qmcli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // qmusb --bench FILE COMMAND ...: the bench of every command.
    std::string benchPath;
    // Kept apart from the path, so that an empty path given by '--bench=' still differs from no
    // option.
    bool benchGiven = false;
    if (argc >= 2 && std::strncmp(argv[1], "--bench=", 8) == 0) {
        benchPath = argv[1] + 8;
        benchGiven = true;
        // The program's name moves into the slot just before the command, so after the shift
        // argv[0] is the program and argv[1] the command, as without the option.
        argv[1] = argv[0];
        --argc;
        ++argv;
    } else if (argc >= 3 && std::strcmp(argv[1], "--bench") == 0) {
        benchPath = argv[2];
        benchGiven = true;
        // Two words go here: {qmusb, --bench, F, read, 0} with argc 5 becomes {qmusb, read, 0}
        // with argc 3.
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    } else if (argc == 2 && std::strcmp(argv[1], "--bench") == 0) {
        std::fputs("qmusb: option '--bench' needs a value\nTry 'qmusb --help'.\n", stderr);
        return qmcli::kExitUsage;
    }
    // Checked after --bench is taken off, so 'qmusb --bench F' alone also ends here. The usage
    // goes to stderr as an error, while --help prints it to stdout.
    if (argc < 2) {
        std::fputs(usage, stderr);
        return qmcli::kExitUsage;
    }
    // benchPath lives until main returns, so the pointer stays valid for the whole command.
    const int status = run(argc, argv, benchGiven ? benchPath.c_str() : nullptr);
    // Comes after the command, so that output that could not be finished turns even a successful
    // status into kExitFailed.
    if (std::string error; !qmcli::finishOutput(&error)) {
        qmcli::sayFailure(error, qmcli::kExitFailed);
        return qmcli::kExitFailed;
    }
    return status;
}
