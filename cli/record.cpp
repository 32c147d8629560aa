// qmusb record BOARD --duration D -o FILE: the inputs over time, to files
// other tools read (VCD for PulseView and GTKWave, CSV) and as a picture.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>

#include "QuillmarUsb.h"
#include "arguments.h"
#include "board.h"
#include "commands.h"
#include "plot.h"
#include "recording.h"
#include "stop_signal.h"
#include "text.h"

namespace qmusb {

namespace {

const char help[] =
    "Usage: qmusb record BOARD --duration DURATION [-o FILE]... [--plot FILE.png]\n"
    "Records the ports of BOARD (0 to 7) for DURATION (500ms, 10s, 2m): the state\n"
    "at the start and every change.\n"
    "\n"
    "  --duration DURATION   how long to record (required)\n"
    "  -o, --output FILE     write FILE.vcd (value change dump: wires in0 to in15\n"
    "                        and out0 to out15; timescale 1 us; opens in PulseView\n"
    "                        and GTKWave) or FILE.csv (time in seconds,\n"
    "                        input, output, enable in hex: a row at the start, per\n"
    "                        change and at the end); may be given more than once\n"
    "  --plot FILE.png       draw a timing diagram of the recording, no display\n"
    "                        needed\n"
    "  -h, --help            this text\n"
    "\n"
    "The input word is read about 160 times a second, the output and enable words\n"
    "at every tenth read; a pulse shorter than a read can go unseen. Ctrl+C (or\n"
    "SIGTERM) ends the recording early, and the files hold what was recorded.\n"
    "Opening the board enables its outputs at 0; closing it clears and disables\n"
    "them. Exit status 1 when the board does not answer or a file cannot be\n"
    "written.\n";

// The text must be longer than the suffix, so a bare ".vcd" is refused, and the comparison is
// case-sensitive, so "a.CSV" is too. For "a.csv" the last 4 of 5 characters are compared, from
// position 1.
bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
    gmtime_r(&now, &utc);
    char text[32];
    // The result is 23 characters long, so it fits the buffer with its terminating null.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

// Opens every file before the board, so a bad path costs no recording.
bool openAll(const std::vector<std::string>& paths, std::vector<std::ofstream>* files) {
    // Streams are added in the order of the paths, so files[i] belongs to paths[i]; runRecord
    // relies on that. Opening already empties a file that exists.
    for (const std::string& path : paths) {
        files->emplace_back(path, std::ios::binary | std::ios::trunc);
        if (!files->back()) {
            std::fprintf(stderr, "qmusb: cannot write %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Polls the ports until the duration is over or a stop is requested, and keeps only the reads that
// differ from the last known state. The caller must hold the board open throughout.
Recording record(int number, std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    Recording r;
    r.board = number;
    r.id = QuillmarUsb_ReadInfo(number);
    r.started = utcNow();
    // Stamps come from the steady clock, so a change of the system time does not shift them; the
    // UTC text is only a label.
    const Clock::time_point start = Clock::now();
    auto since = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t - start);
    };
    PortState state;
    state.input = QuillmarUsb_ReadInput(number);
    state.output = QuillmarUsb_ReadOutput(number);
    state.enable = QuillmarUsb_ReadOutputEnable(number);
    // Stored before the loop, so the list is never empty and its first entry is the state that
    // later changes build on.
    r.changes.push_back({std::chrono::microseconds(0), state});
    r.reads = 3;
    std::fprintf(stderr, "qmusb: recording board %d for %s; Ctrl+C ends it sooner\n", number,
                 formatDuration(duration).c_str());
    // Each word is stamped with the moment its own read went out.
    auto sample = [&](uint16_t PortState::*word, unsigned short(QMUSB_STDCALL * read)(int)) {
        const Clock::time_point at = Clock::now();
        const uint16_t value = read(number);
        ++r.reads;
        // An entry holds all three words, the other two as last read. If the output and enable
        // words both change in one pass, two entries result, the first still with the old enable
        // word.
        if (value != state.*word) {
            state.*word = value;
            r.changes.push_back({since(at), state});
        }
    };
    // There is no sleep here: the library's reads set the pace. The stop flag and the duration are
    // checked once per pass, so a pass that has begun is finished.
    for (unsigned long pass = 1; !stopRequested(); ++pass) {
        if (Clock::now() - start >= duration) {
            break;
        }
        sample(&PortState::input, QuillmarUsb_ReadInput);
        // pass starts at 1, so the slower words are first read again on pass 10. By then reads is
        // 3 + 10 + 2 = 15.
        if (pass % 10 == 0) {
            sample(&PortState::output, QuillmarUsb_ReadOutput);
            sample(&PortState::enable, QuillmarUsb_ReadOutputEnable);
        }
    }
    // The last pass can run over, so the length is capped: a 500ms recording whose loop ends at
    // 503 ms gets 500000 us, while one stopped at 200 ms keeps 200000.
    r.length = std::min<std::chrono::microseconds>(since(Clock::now()), duration);
    return r;
}

}  // namespace

int runRecord(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    std::optional<std::chrono::milliseconds> duration;
    std::vector<std::string> outputs;
    std::optional<std::string> plot;
    const option longOptions[] = {{"duration", required_argument, nullptr, 'd'},
                                  {"output", required_argument, nullptr, 'o'},
                                  {"plot", required_argument, nullptr, 'p'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    const auto arguments = parseOptions(argc, argv, "ho:", longOptions, [&](int c, const char* v) {
        // A repeated --duration or --plot replaces the earlier value, whereas each -o adds a file.
        if (c == 'd') {
            duration = parseDuration(v, "duration");
        } else if (c == 'o') {
            if (!endsWith(v, ".vcd") && !endsWith(v, ".csv")) {
                throw UsageError(std::string("output file '") + v +
                                 "': the name ends in .vcd or .csv");
            }
            outputs.emplace_back(v);
        } else if (c == 'p') {
            if (!endsWith(v, ".png")) {
                throw UsageError(std::string("plot file '") + v + "': the name ends in .png");
            }
            plot = v;
        }
    });
    expectArguments(arguments, 1, "BOARD");
    const int number = parseBoard(arguments[0]);
    // These checks come before openAll, so a usage error leaves existing files as they were.
    if (!duration) {
        throw UsageError("--duration is required: how long to record");
    }
    if (outputs.empty() && !plot) {
        throw UsageError("nothing to write: give -o FILE.vcd, -o FILE.csv or --plot FILE.png");
    }
    if (plot && !plotAvailable()) {
        throw UsageError("--plot: this qmusb was built without Qt's GUI module, which draws it");
    }
    // The plot goes last, so that files[i] matches outputs[i] for the data files and files.back()
    // is the plot's stream.
    std::vector<std::string> paths = outputs;
    if (plot) {
        paths.push_back(*plot);
    }
    std::vector<std::ofstream> files;
    if (!openAll(paths, &files)) {
        return kExitFailed;
    }

    OpenBoard board(number);
    if (!board.isOpen()) {
        reportNoBoard(number);
        // Leave no empty files behind for a recording that never began.
        for (size_t i = 0; i < paths.size(); ++i) {
            files[i].close();
            std::remove(paths[i].c_str());
        }
        return kExitFailed;
    }
    const Recording r = record(number, *duration);
    // The recording is complete in memory, so the outputs need not stay enabled while the files
    // are written.
    board.close();

    // A file that fails does not keep the others from being written; it only turns the exit status
    // to 1.
    bool ok = true;
    for (size_t i = 0; i < outputs.size(); ++i) {
        files[i] << (endsWith(outputs[i], ".vcd") ? vcdText(r) : csvText(r));
        // Closing flushes what is still buffered and marks the stream failed if that does not
        // work, so the test has to come after it.
        files[i].close();
        if (!files[i]) {
            std::fprintf(stderr, "qmusb: cannot write %s\n", outputs[i].c_str());
            ok = false;
        }
    }
    if (plot) {
        // This stream only showed that the path can be written; writePlot gets the path and not
        // the stream.
        files.back().close();
        std::string error;
        if (!writePlot(r, *plot, &error)) {
            std::fprintf(stderr, "qmusb: %s\n", error.c_str());
            ok = false;
        }
    }
    // The first entry is the state at the start and not a change, hence the 1 taken off.
    std::fprintf(stderr, "qmusb: recorded %s s, %zu changes, %lu reads\n",
                 seconds(r.length).c_str(), r.changes.size() - 1, r.reads);
    return ok ? kExitDone : kExitFailed;
}

}  // namespace qmusb
