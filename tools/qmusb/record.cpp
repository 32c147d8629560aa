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
    "  --trigger LINE:WHEN     start when input LINE (a bench board's: a name, and\n"
    "                          WHEN logical) is rising, falling, high or low\n"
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

// How long the end of a recording waits for the reader of a FIFO to take
// what is left; a reader that never came is not waited for past it.
constexpr std::chrono::milliseconds kLastWriteWait(1000);

// One file the recording goes to, written through write(2) at each change,
// so a killed run loses nothing it had recorded. A regular file's closing
// text (the VCD's last time stamp) is written over by the next part, so
// the file ends complete after any part; a FIFO is written without
// blocking, what its reader has not taken yet kept here.
struct Output {
    std::string path;  // "-" for standard output
    std::unique_ptr<RecordFormat> format;
    int fd = -1;
    bool fifo = false;        // opened when a reader comes
    bool seekable = false;    // a regular file: its closing text is replaced
    off_t closeAt = -1;       // where the closing text starts
    size_t closeLength = 0;   // and its length
    std::string pending;      // not yet taken by a FIFO's reader
    bool failed = false;      // nothing more goes to it
    bool readerGone = false;  // standard output's reader went away: a stop, not a failure

    ~Output() {
        if (fd > STDERR_FILENO) {
            ::close(fd);
        }
    }

    // Opens it as the recording begins, emptying a regular file only now,
    // so a run whose trigger never comes leaves it as it was. False, with a
    // message, when it cannot be opened.
    bool open() {
        if (path == "-") {
            fd = STDOUT_FILENO;
            return true;
        }
        struct stat st;
        fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        if (fifo) {
            return openFifo();
        }
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            report(errno);
            return false;
        }
        seekable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        return true;
    }

    // A FIFO without a reader cannot be opened for writing without
    // blocking: it is tried again at each step.
    bool openFifo() {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno != ENXIO) {
            report(errno);
        }
        return !failed;
    }

    // Writes `text` and then `close`, the text that ends the file should
    // nothing follow, in place of the last closing text.
    bool put(const std::string& text, const std::string& close) {
        if (failed) {
            return false;
        }
        if (fifo) {
            pending += text + close;
            return flush();
        }
        if (seekable && closeAt >= 0 && ::lseek(fd, closeAt, SEEK_SET) < 0) {
            report(errno);
            return false;
        }
        const std::string all = text + close;
        if (!writeAll(all)) {
            return false;
        }
        if (seekable) {
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            if (at < 0 || (all.size() < closeLength && ::ftruncate(fd, at) != 0)) {
                report(errno);
                return false;
            }
            closeAt = close.empty() ? -1 : at - static_cast<off_t>(close.size());
            closeLength = close.size();
        }
        return true;
    }

    // Gives a FIFO's reader what it can take now; false after a failure.
    bool flush() {
        if (failed || !fifo || pending.empty()) {
            return !failed;
        }
        if (fd < 0 && !openFifo()) {
            return false;
        }
        while (fd >= 0 && !pending.empty()) {
            const ssize_t n = ::write(fd, pending.data(), pending.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                break;
            }
            if (n <= 0) {
                report(n < 0 ? errno : EIO);
                return false;
            }
            pending.erase(0, static_cast<size_t>(n));
        }
        return true;
    }

    // At the end: waits, at most `limit`, for a FIFO's reader to take the rest.
    void finish(std::chrono::milliseconds limit) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + limit;
        while (flush() && !pending.empty() && Clock::now() < end && !stopRequested()) {
            sleepUnlessStopped(std::chrono::milliseconds(5));
        }
        if (!failed && !pending.empty()) {
            failed = true;
            std::fprintf(stderr, "qmusb: cannot write %s: %s; %zu bytes of the recording lost\n",
                         path.c_str(),
                         fd < 0 ? "no reader opened the FIFO" : "its reader took no more",
                         pending.size());
        }
    }

    bool writeAll(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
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
        return true;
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

// Whether a file could be written, without creating or emptying it: the
// files are made only when the recording begins, so a run that never
// begins (a trigger that never comes, a kill) leaves no new file. False,
// with a message, when it could not.
bool writable(const std::string& path) {
    struct stat st;
    int error = 0;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode)) {
            return true;  // opened once a reader comes
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        error = errno;
    } else if (errno == ENOENT) {
        const size_t slash = path.rfind('/');
        const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        if (::access(directory.c_str(), W_OK | X_OK) == 0) {
            return true;
        }
        error = errno;
    } else {
        error = errno;
    }
    std::fprintf(stderr, "qmusb: cannot write %s: %s\n", path.c_str(), std::strerror(error));
    return false;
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
            o.open();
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
        return all([&](RecordFormat& f) { return f.end(r_.length, last_); }, false);
    }

    size_t changes() const { return changes_; }

    // What FIFO readers can take now.
    void flush() {
        for (Output& o : *outputs_) {
            o.flush();
        }
    }

    // At the end: the rest to FIFO readers, waiting a little for them.
    void finish() {
        for (Output& o : *outputs_) {
            o.finish(kLastWriteWait);
        }
    }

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
    // Each part is followed by its closing text, unless it is the end.
    template <typename Part>
    bool all(Part part, bool closed = true) {
        // Recording goes on while anything still takes it.
        bool taken = keep_;
        for (Output& o : *outputs_) {
            taken = (!o.failed &&
                     o.put(part(*o.format), closed ? o.format->close(last_) : std::string())) ||
                    taken;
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
    if (const int result = qmusb_open_state(board.get(), &s); result != 0) {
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
        recorder->flush();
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
    recorder->finish();
    std::fprintf(stderr, "qmusb: recorded %s s, %zu change%s, %lu read%s\n",
                 seconds(r.length).c_str(), recorder->changes(),
                 recorder->changes() == 1 ? "" : "s", reads, reads == 1 ? "" : "s");
    return recorder->writeFailed() ? kExitFailed : status;
}

// "READY:rising" on a bench board as its line and wire condition: an
// active-low line rises logically when its wire falls.
std::string namedTrigger(const std::string& board, const std::string& text) {
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    if (colon == std::string::npos || name.empty() ||
        name.find_first_not_of("0123456789") == std::string::npos) {
        return text;
    }
    const NamedLine line = benchLine(board, name, false, true);
    std::string when = text.substr(colon + 1);
    if (line.activeLow) {
        static const std::pair<const char*, const char*> flipped[] = {
            {"rising", "falling"}, {"falling", "rising"}, {"high", "low"}, {"low", "high"}};
        for (const auto& [logical, wire] : flipped) {
            if (when == logical) {
                when = wire;
                break;
            }
        }
    }
    return std::to_string(line.line) + ":" + when;
}

}  // namespace

int runRecord(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    Options o;
    std::optional<unsigned> id;
    std::optional<std::string> triggerText;  // parsed once the board is known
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
            triggerText = value;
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
    if (triggerText) {
        o.trigger = parseTrigger(choice.bench.empty() ? *triggerText
                                                      : namedTrigger(choice.bench, *triggerText));
    }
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
        if (out.path != "-" && !writable(out.path)) {
            return kExitFailed;
        }
    }
    if (o.plot && !writable(*o.plot)) {
        return kExitFailed;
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
