// qmusb record BOARD -o FILE: the ports over time, written as they are
// recorded, to files other tools read (VCD for PulseView and GTKWave, CSV)
// and as a picture.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "arguments.h"
#include "bench_names.h"
#include "board.h"
#include "commands.h"
#include "plot.h"
#include "recording.h"
#include "stop_signal.h"
#include "text.h"
#include "trigger.h"

namespace qmcli {

namespace {

const char help[] =
    "Usage: qmusb record BOARD|--id ID -o FILE|-... [--format vcd|csv]\n"
    "         [--duration DURATION] [--trigger LINE:WHEN [--pretrigger DURATION]]\n"
    "         [--plot FILE.png]\n"
    "Records input, output and enable of BOARD from every status packet\n"
    "(one each 5 ms), writing the state at the start and each change as it comes.\n"
    "\n"
    "  -o, --output FILE       FILE.vcd (wires in0-15, out0-15, en0-15; 1 us; for\n"
    "                          PulseView and GTKWave) or FILE.csv (time, input,\n"
    "                          output, enable); - for standard output; repeatable\n"
    "  --format FORMAT         vcd or csv (default) for -o -\n"
    "  --duration DURATION     stop after DURATION (500ms, 10s, 2m); default: at\n"
    "                          Ctrl+C, SIGTERM or SIGHUP\n"
    "  --trigger LINE:WHEN     start when input LINE is rising, falling, high or low\n"
    "  --pretrigger DURATION   with --trigger: keep what came DURATION before it\n"
    "  --plot FILE.png         draw a timing diagram at the end, no display needed\n"
    "  --id ID                 the board with this board ID (0 to 255, or 0x hex)\n"
    "  --bench FILE            the bench file (default: $QMUSB_BENCH): a bench\n"
    "                          board's named lines are recorded too, logical\n"
    "  -h, --help              this text\n"
    "\n"
    "It only observes. A run that is killed leaves files valid up to the last\n"
    "change. Exit status 1 when the board fails (also mid-run: the files keep\n"
    "what came before) or a file cannot be written.\n";

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

// One file the recording goes to, written through write(2) at each change,
// so a killed run loses nothing it had recorded.
struct Output {
    std::string path;  // "-" for standard output
    std::unique_ptr<RecordFormat> format;
    int fd = -1;
    bool failed = false;      // nothing more goes to it
    bool readerGone = false;  // standard output's reader went away: a stop, not a failure

    ~Output() {
        if (fd > STDERR_FILENO) {
            ::close(fd);
        }
    }

    // False, with a message, when it cannot be written.
    // Empties a file, so an earlier run's content goes only once this one
    // has something to write. A device or a FIFO has nothing to empty.
    bool empty() {
        struct stat st;
        if (path != "-" && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            ::ftruncate(fd, 0) != 0) {
            report(errno);
        }
        return !failed;
    }

    bool put(const std::string& text) {
        size_t done = 0;
        while (!failed && done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                report(n < 0 ? errno : EIO);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return !failed;
    }

    void report(int error) {
        failed = true;
        readerGone = path == "-" && error == EPIPE;
        if (!readerGone) {
            std::fprintf(stderr, "qmusb: cannot write %s: %s\n",
                         path == "-" ? "standard output" : path.c_str(), std::strerror(error));
        }
    }
};

// Opens a file for writing, keeping what it holds until the recording
// begins; false, with a message, when it cannot be opened.
bool create(const std::string& path, int* fd) {
    *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (*fd < 0) {
        std::fprintf(stderr, "qmusb: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

class Recorder {
  public:
    Recorder(std::vector<Output>* outputs, bool keep) : outputs_(outputs), keep_(keep) {}

    Recording& recording() { return r_; }

    // Writes the header and the state at time 0.
    bool begin(const PortState& first) {
        last_ = {std::chrono::microseconds(0), first};
        if (keep_) {
            r_.changes.push_back(last_);
        }
        for (Output& o : *outputs_) {
            o.empty();
        }
        return all([&](RecordFormat& f) { return f.begin(r_, first); });
    }

    bool change(const Change& c) {
        const PortState before = last_.state;
        last_ = c;
        if (keep_) {
            r_.changes.push_back(c);
        }
        ++changes_;
        return all([&](RecordFormat& f) { return f.change(c, before); });
    }

    bool end(std::chrono::microseconds length) {
        r_.length = std::max(length, last_.at);
        return all([&](RecordFormat& f) { return f.end(r_.length, last_); });
    }

    size_t changes() const { return changes_; }

    // Whether anything still takes the recording. Standard output is let go
    // once its reader has gone, so a recording into a pipe ends with its
    // reader even while the ports are quiet and nothing is written.
    bool taken() {
        bool taken = keep_;
        for (Output& o : *outputs_) {
            if (!o.failed && o.path == "-" && outputGone()) {
                o.failed = o.readerGone = true;
            }
            taken = taken || !o.failed;
        }
        return taken;
    }

    // Whether a file could not be written.
    bool writeFailed() const {
        for (const Output& o : *outputs_) {
            if (o.failed && !o.readerGone) {
                return true;
            }
        }
        return false;
    }

  private:
    template <typename Part>
    bool all(Part part) {
        // Recording goes on while anything still takes it.
        bool taken = keep_;
        for (Output& o : *outputs_) {
            taken = (!o.failed && o.put(part(*o.format))) || taken;
        }
        return taken;
    }

    std::vector<Output>* outputs_;
    bool keep_;  // the changes in memory too, for the plot
    Recording r_;
    Change last_{};
    size_t changes_ = 0;
};

struct Options {
    std::optional<std::chrono::milliseconds> duration;
    std::vector<std::string> outputs;
    std::optional<std::string> format;
    std::optional<std::string> plot;
    std::optional<Trigger> trigger;
    std::optional<std::chrono::milliseconds> pretrigger;
    std::string bench;             // the bench file's name of the board, or empty
    std::vector<NamedWire> named;  // its named lines
};

// Records until the duration, a stop or a failure; the exit status.
int record(const Board& board, const Options& o, Recorder* recorder) {
    Recording& r = recorder->recording();
    qmusb_state s = {};
    if (const int result = qmusb_read(board.get(), &s); result != 0) {
        return reportFailure(result);
    }
    unsigned long reads = 1;
    r.board = board.number();
    r.id = s.id;
    r.started = utcNow();
    r.bench = o.bench;
    r.named = o.named;
    const std::string name = "board " + std::to_string(r.board);
    auto portState = [](const qmusb_state& q) { return PortState{q.input, q.output, q.enable}; };

    Pretrigger pre(o.pretrigger ? static_cast<uint64_t>(o.pretrigger->count()) * 1000000u : 0);
    uint64_t zeroNs = s.time_ns;     // the recording's time 0
    uint64_t triggerNs = s.time_ns;  // when the duration starts
    bool started = !o.trigger;
    PortState last = portState(s);
    auto startRecording = [&]() {
        std::fprintf(
            stderr, "qmusb: recording %s %s; Ctrl+C ends it\n", name.c_str(),
            o.duration ? ("for " + formatDuration(*o.duration)).c_str() : "until a signal");
        return recorder->begin(last);
    };
    bool ok = true;
    if (started) {
        ok = startRecording();
    } else {
        std::fprintf(stderr, "qmusb: %s: waiting for %s\n", name.c_str(),
                     triggerText(*o.trigger).c_str());
        pre.add(s.time_ns, last);
    }
    auto trigger = [&](uint64_t at) {
        triggerNs = at;
        zeroNs = pre.windowStart(at);
        started = true;
        r.comment = "trigger " + triggerText(*o.trigger) + " at " +
                    std::to_string((at - zeroNs) / 1000) + " us";
        std::fprintf(stderr, "qmusb: %s: %s came\n", name.c_str(), triggerText(*o.trigger).c_str());
        last = pre.stateAtStart();
        bool written = startRecording();
        for (const Change& c : pre.changesAfterStart(at)) {
            written = recorder->change(c) && written;
            last = c.state;
        }
        return written;
    };
    if (!started && fires(*o.trigger, nullptr, last)) {
        ok = trigger(s.time_ns);
    }

    const uint64_t durationNs =
        o.duration ? static_cast<uint64_t>(o.duration->count()) * 1000000u : 0;
    int status = kExitDone;
    while (ok && !stopRequested() && recorder->taken()) {
        if (started && o.duration && monotonicNs() >= triggerNs + durationNs) {
            break;
        }
        if (const int result = qmusb_read(board.get(), &s); result != 0) {
            status = reportFailure(result, started ? "while recording; the files keep what came "
                                                     "before"
                                                   : "while waiting for the trigger");
            break;
        }
        ++reads;
        const PortState now = portState(s);
        if (!started) {
            pre.add(s.time_ns, now);
            if (fires(*o.trigger, &last, now)) {
                ok = trigger(s.time_ns);
            }
            last = now;
            continue;
        }
        if (now != last) {
            ok = recorder->change({std::chrono::microseconds((s.time_ns - zeroNs) / 1000), now});
            last = now;
        }
    }
    r.reads = reads;
    if (!started) {
        std::fprintf(stderr, "qmusb: %s: %s did not come; nothing recorded\n", name.c_str(),
                     triggerText(*o.trigger).c_str());
        return kExitFailed;
    }
    uint64_t endNs = monotonicNs();
    if (o.duration) {
        endNs = std::min(endNs, triggerNs + durationNs);
    }
    recorder->end(std::chrono::microseconds((endNs - zeroNs) / 1000));
    std::fprintf(stderr, "qmusb: recorded %s s, %zu change%s, %lu read%s\n",
                 seconds(r.length).c_str(), recorder->changes(),
                 recorder->changes() == 1 ? "" : "s", reads, reads == 1 ? "" : "s");
    return recorder->writeFailed() ? kExitFailed : status;
}

}  // namespace

int runRecord(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    Options o;
    std::optional<unsigned> id;
    const option longOptions[] = {{"duration", required_argument, nullptr, 'd'},
                                  {"output", required_argument, nullptr, 'o'},
                                  {"format", required_argument, nullptr, 'f'},
                                  {"plot", required_argument, nullptr, 'p'},
                                  {"trigger", required_argument, nullptr, 't'},
                                  {"pretrigger", required_argument, nullptr, 'P'},
                                  {"id", required_argument, nullptr, 'I'},
                                  {"bench", required_argument, nullptr, 'B'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    auto arguments = parseOptions(argc, argv, "ho:", longOptions, [&](int c, const char* v) {
        const std::string value = v != nullptr ? v : "";
        if (c == 'd') {
            o.duration = parseDuration(value, "duration");
        } else if (c == 'o') {
            if (value != "-" && !endsWith(value, ".vcd") && !endsWith(value, ".csv")) {
                throw UsageError("output file '" + value +
                                 "': the name ends in .vcd or .csv, or is - for standard output");
            }
            for (const std::string& given : o.outputs) {
                if (given == value) {
                    throw UsageError("output file '" + value + "' given twice");
                }
            }
            o.outputs.push_back(value);
        } else if (c == 'f') {
            if (value != "vcd" && value != "csv") {
                throw UsageError("format '" + value + "': vcd or csv");
            }
            o.format = value;
        } else if (c == 'p') {
            if (!endsWith(value, ".png")) {
                throw UsageError("plot file '" + value + "': the name ends in .png");
            }
            o.plot = value;
        } else if (c == 't') {
            o.trigger = parseTrigger(value);
        } else if (c == 'P') {
            o.pretrigger = parseDuration(value, "pretrigger");
        } else if (c == 'I') {
            id = parseId(value, id);
        } else if (c == 'B') {
            useBench(value);
        }
    });
    const BoardChoice choice = chooseBoard(&arguments, id);
    expectArguments(arguments, 0, "");
    o.bench = choice.bench;
    if (!choice.bench.empty()) {
        for (const NamedLine& l : benchLines(choice.bench)) {
            o.named.push_back({l.name, l.output, l.line, l.activeLow});
        }
    }
    if (o.outputs.empty() && !o.plot) {
        throw UsageError(
            "nothing to write: give -o FILE.vcd, -o FILE.csv, -o - or --plot FILE.png");
    }
    const bool toStdout = std::find(o.outputs.begin(), o.outputs.end(), "-") != o.outputs.end();
    if (o.format && !toStdout) {
        throw UsageError("--format is for -o - (a file's name gives its format)");
    }
    if (o.pretrigger && !o.trigger) {
        throw UsageError("--pretrigger needs --trigger");
    }
    if (std::string why; o.plot && !plotAvailable(&why)) {
        throw UsageError("--plot: " + why);
    }

    // The board first, and files are emptied only when the recording begins:
    // a run that cannot start, or whose trigger never comes, leaves every
    // existing file as it was.
    Board board = openBoard(choice, QMUSB_OPEN_OBSERVE);
    if (!board) {
        return kExitFailed;
    }
    std::vector<Output> outputs(o.outputs.size());
    for (size_t i = 0; i < o.outputs.size(); ++i) {
        Output& out = outputs[i];
        out.path = o.outputs[i];
        const bool vcd =
            out.path == "-" ? o.format.value_or("csv") == "vcd" : endsWith(out.path, ".vcd");
        out.format = vcd ? vcdFormat() : csvFormat();
        if (out.path == "-") {
            out.fd = STDOUT_FILENO;
        } else if (!create(out.path, &out.fd)) {
            return kExitFailed;
        }
    }
    if (o.plot) {
        int fd = -1;
        if (!create(*o.plot, &fd)) {
            return kExitFailed;
        }
        ::close(fd);
    }

    Recorder recorder(&outputs, o.plot.has_value());
    int status = record(board, o, &recorder);
    board.close();
    if (o.plot && !recorder.recording().changes.empty()) {
        std::string error;
        if (!writePlot(recorder.recording(), *o.plot, &error)) {
            std::fprintf(stderr, "qmusb: %s\n", error.c_str());
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace qmcli
