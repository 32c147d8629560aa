// qmusb: the Quillmar-Usb board from the command line, through the
// QuillmarUsb library as any program uses it.
#include <cstdio>
#include <cstring>
#include <exception>

#include "arguments.h"
#include "commands.h"
#include "qm/version.h"
#include "stop_signal.h"

namespace {

// One row of the dispatch table: the name as typed and the function whose return value becomes the
// exit status.
struct Command {
    const char* name;
    int (*run)(int, char**);
};

// Names are matched exactly, with no abbreviations. The usage text below lists the commands
// separately, so a new row needs a line there too.
const Command commands[] = {
    {"list", qmusb::runList},     {"info", qmusb::runInfo},         {"read", qmusb::runRead},
    {"write", qmusb::runWrite},   {"watch", qmusb::runWatch},       {"wait", qmusb::runWait},
    {"record", qmusb::runRecord}, {"selftest", qmusb::runSelftest},
};

const char usage[] =
    "Usage: qmusb COMMAND [OPTION]... [ARGUMENT]...\n"
    "Reads and drives Quillmar-Usb digital I/O boards through their library.\n"
    "\n"
    "Commands:\n"
    "  list               the boards that answer, with ID and strings\n"
    "  info BOARD         the same for one board\n"
    "  read BOARD         the input, output and enable words\n"
    "  write BOARD HEX    set the output word (--hold keeps it set)\n"
    "  watch BOARD        a line per change of the inputs\n"
    "  wait BOARD         wait for an input line under a mask (interrupt wait)\n"
    "  record BOARD       record the inputs to VCD or CSV, and draw them\n"
    "  selftest BOARD     a short session through the library, call by call\n"
    "\n"
    "BOARD is 0 to 7. Words are 1 to 4 hex digits (0x allowed); durations are a\n"
    "number and a unit: 500ms, 10s, 2m. Opening a board, which every command but\n"
    "list's probe does, enables its outputs at 0; when qmusb closes it, the library\n"
    "clears and disables them. Only write and selftest write to the outputs.\n"
    "\n"
    "Options:\n"
    "  -h, --help         this text; COMMAND --help for a command's own\n"
    "  -V, --version      the version\n"
    "\n"
    "Exit status: 0 done, 1 no board or a time-out, 2 bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    // Without a command the usage is an error, on standard error with status 2; when asked for, it
    // goes to standard output with status 0.
    if (argc < 2) {
        std::fputs(usage, stderr);
        return qmusb::kExitUsage;
    }
    const char* name = argv[1];
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0 ||
        std::strcmp(name, "help") == 0) {
        std::fputs(usage, stdout);
        return qmusb::kExitDone;
    }
    if (std::strcmp(name, "--version") == 0 || std::strcmp(name, "-V") == 0) {
        std::printf("qmusb %s\n", QM_VERSION);
        return qmusb::kExitDone;
    }
    for (const Command& command : commands) {
        if (std::strcmp(name, command.name) != 0) {
            continue;
        }
        // Installed before the command runs, because several commands poll stopRequested in order
        // to end early and still close the board.
        qmusb::installStopHandlers();
        // Leaving a command by exception destroys its locals first, so an OpenBoard in it has
        // closed its board before the message is printed. UsageError must be caught ahead of
        // std::exception, its base, or bad arguments would exit with 1 instead of 2.
        try {
            // Shifts the arguments so that the command's name is argv[0], as parseOptions expects:
            // for "qmusb read 3 --json", argc goes from 4 to 3 and argv[0] is "read".
            return command.run(argc - 1, argv + 1);
        } catch (const qmusb::UsageError& e) {
            std::fprintf(stderr, "qmusb %s: %s\nTry 'qmusb %s --help'.\n", name, e.what(), name);
            return qmusb::kExitUsage;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qmusb %s: %s\n", name, e.what());
            return qmusb::kExitFailed;
        }
    }
    // Reached only when no row matched; the leading dash just picks the wording.
    std::fprintf(stderr, "qmusb: unknown %s '%s'\nTry 'qmusb --help'.\n",
                 name[0] == '-' ? "option" : "command", name);
    return qmusb::kExitUsage;
}
