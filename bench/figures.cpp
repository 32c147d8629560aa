/*
 * Gathers the counters of finished benchmark runs by name and sets them against a catalogue of
 * targets, as a printed table or as JSON. ReportRuns fills the figures and the error list; rows
 * then merges the catalogue with the measured names into lines that both printTable and writeJson
 * walk, so the two outputs share one order. judge rates a figure, consulting others of the same
 * run, such as its floor or the core count. Notes sit in one process-wide list that is printed
 * after the table. Nothing here takes a lock.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "phase.h"

namespace bench {

namespace {

// NaN compares unequal to everything, itself included, so a missing target has to be detected with
// isnan and not with ==.
constexpr double kNoTarget = NAN;
// A load target left as it is quiet.
constexpr double kAsQuiet = -1;

// The side of the target on which a value passes; a value equal to the target passes either way.
enum class Bound { atMost, atLeast };

// The catalogue fills these fields by position, so a new field belongs at the end with a default
// value; moving one would shift the values of the existing entries.
struct Figure {
    // Must match the counter's name exactly, without the load suffix, since figures are looked up
    // by this text.
    const char* name;
    double target;  // NaN: shown for reference only
    const char* meaning;
    // The same figure for bare sockets, or null. A figure over its target
    // is judged by what it adds above that floor.
    const char* floor = nullptr;
    // Three cases: kAsQuiet keeps target, a number replaces it, and kNoTarget shows the figure
    // under load without judging it, as for scaling_8_ratio.
    double loadTarget = kAsQuiet;  // in the load phase
    Bound bound = Bound::atMost;
    int minCores = 0;  // judged only on a machine with at least this many cores
    // The target is a multiple of the floor's value measured in the same run.
    bool timesFloor = false;
};

constexpr char kFloorMeaning[] = "  the same on bare sockets: this machine's floor";
constexpr char kRatioMeaning[] = "  its overhead against its floor's";

// Table order. The overheads subtract bare pauses of the platform layer's
// Sleep measured in the same run, alternating with the calls.
const Figure kCatalogue[] = {
    {"cores", kNoTarget, "cores this run may use"},
    {"sleep5_ms", kNoTarget, "bare Sleep(5) of the platform layer, median"},
    {"sleep5_p99_ms", kNoTarget, "bare Sleep(5), 99th percentile"},
    {"sleep1_ms", kNoTarget, "bare Sleep(1), median"},
    {"read_input_ms", kNoTarget, "ReadInput, median"},
    {"read_input_overhead_ms", 0.1, "ReadInput above a bare Sleep(5)", "read_input_floor_ms"},
    {"read_input_floor_ms", kNoTarget, kFloorMeaning},
    {"read_input_overhead_ratio", 1.25, kRatioMeaning, nullptr, 1.5},
    {"read_info_ms", kNoTarget, "ReadInfo, median"},
    {"read_info_overhead_ms", 0.1, "ReadInfo above a bare Sleep(5)", "read_info_floor_ms"},
    {"read_info_floor_ms", kNoTarget, kFloorMeaning},
    {"read_info_overhead_ratio", 1.25, kRatioMeaning, nullptr, 1.5},
    {"write_output_ms", kNoTarget, "WriteOutput, median"},
    {"write_output_overhead_ms", 0.1, "WriteOutput above a bare Sleep(5)", "write_output_floor_ms"},
    {"write_output_floor_ms", kNoTarget, kFloorMeaning},
    {"write_output_overhead_ratio", 1.25, kRatioMeaning, nullptr, 1.5},
    {"write_output_enable_ms", kNoTarget, "WriteOutputEnable, median"},
    {"write_output_enable_overhead_ms", 0.1, "WriteOutputEnable above a bare Sleep(5)",
     "write_output_enable_floor_ms"},
    {"write_output_enable_floor_ms", kNoTarget, kFloorMeaning},
    {"write_output_enable_overhead_ratio", 1.25, kRatioMeaning, nullptr, 1.5},
    {"open_ms", kNoTarget, "Open of a closed board, median"},
    {"open_overhead_per_request_ms", 0.1, "Open above Sleep(5)+Sleep(5)+Sleep(1), per request",
     "open_floor_per_request_ms"},
    {"open_floor_per_request_ms", kNoTarget, kFloorMeaning},
    {"close_ms", kNoTarget, "Close of an open board, median"},
    {"close_overhead_per_request_ms", 0.1, "Close above 2 x Sleep(5), per request",
     "close_floor_per_request_ms"},
    {"close_floor_per_request_ms", kNoTarget, kFloorMeaning},
    {"close_all_ms", kNoTarget, "CloseAll with 8 boards open, median"},
    {"close_all_overhead_per_request_ms", 0.1, "CloseAll above 16 x Sleep(5), per request",
     "close_all_floor_per_request_ms"},
    {"close_all_floor_per_request_ms", kNoTarget, kFloorMeaning},
    {"find8_ms", kNoTarget, "Find probing 8 boards, median"},
    {"find8_overhead_per_request_ms", 0.1, "Find above 16 x Sleep(5), per request",
     "find8_floor_per_request_ms"},
    {"find8_floor_per_request_ms", kNoTarget, kFloorMeaning},
    {"poll_interval_ms", kNoTarget, "interval between poll passes, median"},
    {"poll_interval_p99_ms", kNoTarget, "interval between poll passes, 99th percentile"},
    {"poll_interval_overhead_ms", 0.1, "poll interval above a bare Sleep(5)"},
    {"intr_latency_median_ms", kNoTarget, "input line to 1 until WaitForIntr returns, median"},
    {"intr_latency_median_passes", 1, "the same in pass intervals, median"},
    {"intr_latency_p99_passes", 2, "the same in pass intervals, 99th percentile"},
    {"driver_round_trip_us", 50, "bulk read through the driver stand-in, no pause, median",
     "driver_round_trip_floor_us"},
    {"driver_round_trip_p99_us", kNoTarget, "the same, 99th percentile"},
    {"driver_round_trip_floor_us", kNoTarget, "a bare socket exchange of the same sizes, median"},
    {"driver_round_trip_floor_p99_us", kNoTarget, "  the same, 99th percentile"},
    {"driver_round_trip_ratio", 1.25, "round trip against its floor, medians", nullptr, 1.5},
    {"driver_round_trip_p99_ratio", 3, "round trip against its floor, 99th percentiles"},
    {"driver_write_round_trip_us", 50, "bulk write through the driver stand-in, median",
     "driver_round_trip_floor_us"},
    {"driver_requests_per_s", kNoTarget, "bulk reads back to back on one handle, per second"},
    {"scaling_1_requests_per_s", kNoTarget, "1 board read back to back, requests per second"},
    {"scaling_2_requests_per_s", kNoTarget, "2 boards, a client thread each, all requests"},
    {"scaling_4_requests_per_s", kNoTarget, "4 boards, the same"},
    {"scaling_8_requests_per_s", kNoTarget, "8 boards, the same"},
    {"scaling_2_ratio", kNoTarget, "2 boards against 1"},
    {"scaling_4_ratio", kNoTarget, "4 boards against 1"},
    {"scaling_8_ratio", 6, "8 boards against 1", nullptr, kNoTarget, Bound::atLeast, 8},
    {"library_allocs_per_port_call", 0, "heap allocations per port call, steady state"},
    {"client_allocs_per_request", 0, "heap allocations per driver client request"},
    {"server_allocs_per_request", 0, "heap allocations per request on the serving thread"},
    {"qmusb_read_idle_us", kNoTarget, "qmusb_read after an idle pace, median"},
    {"qmusb_read_idle_floor_us", kNoTarget, "  a bare socket exchange after the same idle time"},
    {"qmusb_read_idle_driver_us", kNoTarget, "  a bulk read of the driver stand-in after the same"},
    {"qmusb_read_idle_safeties_us", kNoTarget,
     "  of the read: the stray-byte check and answer limit on a bare exchange"},
    {"qmusb_read_idle_guarded_ratio", kNoTarget,
     "  the read against a bare exchange with those two, medians"},
    {"qmusb_read_idle_ratio", 1.3, "qmusb_read after an idle pace against its floor, medians",
     nullptr, 1.3},
    {"qmusb_event_latency_ms", kNoTarget, "input change until qmusb_read_events returns, median"},
    {"qmusb_event_latency_paces", 0.6, "the same in paces (5 ms), median"},
    {"qmusb_event_latency_p99_paces", 1.5, "the same in paces, 99th percentile"},
    {"qmusb_event_bracket_misses", 0, "events whose bracket misses the change, or lost"},
    {"qmusb_watch1_cpu_percent", kNoTarget,
     "1 board watched: CPU of client and server, % of a core"},
    {"qmusb_watch8_cpu_percent", 1.25, "8 boards watched: the same, within 1.25 x its floor",
     "qmusb_watch8_cpu_floor_percent", kAsQuiet, Bound::atMost, 0, true},
    {"qmusb_watch8_cpu_floor_percent", kNoTarget,
     "  the same polls bare: a thread per board at the pace, bare sockets and server threads"},
    {"qmusb_watch8_client_cpu_percent", kNoTarget, "  of which the library's watch threads"},
    {"qmusb_watch8_polls_per_s", kNoTarget, "  polls per second and board meanwhile"},
    {"qmusb_watch8_per_watch1", 5, "8 boards watched against 1, CPU"},
    {"qmusb_open_observe_us", kNoTarget, "qmusb_open to observe, median"},
    {"qmusb_open_claimed_us", kNoTarget, "  to drive, outputs kept: the same and the claim"},
    {"qmusb_claim_adds_us", kNoTarget, "what the claim adds to qmusb_open, median"},
    {"qmusb_claim_request_us", kNoTarget, "  of which the claim request, median"},
    {"qmusb_claim_request_round_trips", 1.5, "  the same in bare round trips: one request"},
    {"qmusb_claim_rest_us", kNoTarget, "  and the rest: the handle's renewal thread started"},
    {"qmusb_idle_read_us", kNoTarget, "an idle driver's qmusb_read, lease not due, median"},
    {"qmusb_idle_read_p99_us", kNoTarget, "  the same, 99th percentile"},
    {"qmusb_idle_read_renewing_us", kNoTarget, "  with renewals of a 60 ms lease among them"},
    {"qmusb_idle_read_renewing_p99_us", kNoTarget, "  the same, 99th percentile"},
    {"qmusb_renewals_per_s", kNoTarget, "  renewals per second of that idle driver"},
    {"qmusb_allocs_per_read", 0, "heap allocations per qmusb_read, steady state"},
    {"qmusb_allocs_per_event", 0, "heap allocations per event, every thread, steady state"},
    {"dialog_cpu_percent", 2, "CPU of the idle main dialog per wall time, percent"},
    {"dialog_requests_per_s", kNoTarget, "board requests of the idle dialog per second"},
};

// A function-local static is built on first use, so a note can be added whatever order the static
// objects of other files are initialized in.
std::vector<std::string>& notes() {
    static std::vector<std::string> lines;
    return lines;
}

std::string number(double value) {
    if (!std::isfinite(value)) return "-";
    char text[32];
    // Large values drop their decimals to keep the column narrow: 1234.6 prints as 1235, while
    // 12.3456 prints as 12.346.
    std::snprintf(text, sizeof text, std::fabs(value) >= 1000 ? "%.0f" : "%.3f", value);
    return text;
}

// One line of the table: a catalogued figure in one phase, or a figure
// the catalogue lacks.
struct Row {
    // The key into the figures map, load suffix included.
    std::string name;
    double target;
    const char* meaning;
    std::string floor;  // empty: none
    Bound bound;
    int minCores;
    bool load;
    bool timesFloor;
};

// Makes the line for one phase. The suffix is put on the floor's name as well, so a figure taken
// under load is compared with the floor taken under load.
Row rowOf(const Figure& f, bool load) {
    const std::string suffix = load ? kLoadSuffix : "";
    // NaN differs from kAsQuiet, so a loadTarget of kNoTarget does take the place of the quiet
    // target. read_input_overhead_ratio goes from 1.25 to 1.5 under load, while
    // driver_round_trip_p99_ratio keeps its 3.
    const double target = load && f.loadTarget != kAsQuiet ? f.loadTarget : f.target;
    return {f.name + suffix, target,     f.meaning, f.floor ? f.floor + suffix : std::string(),
            f.bound,         f.minCores, load,      f.timesFloor};
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size test must come first: with a longer end, the unsigned subtraction would wrap
    // around.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The catalogue's figures, then the same under load when the run has any,
// then any figure the catalogue lacks.
std::vector<Row> rows(const std::map<std::string, double>& figures) {
    bool loaded = false;
    // A single suffixed name brings in the whole load half of the catalogue; its unmeasured
    // figures then appear as "not run" in the table.
    for (const auto& entry : figures) loaded = loaded || endsWith(entry.first, kLoadSuffix);
    std::vector<Row> result;
    for (const Figure& f : kCatalogue) result.push_back(rowOf(f, false));
    if (loaded) {
        for (const Figure& f : kCatalogue) {
            // The core count belongs to the run and not to a phase: judge reads the plain name for
            // load rows too.
            if (std::strcmp(f.name, "cores") != 0) result.push_back(rowOf(f, true));
        }
    }
    std::set<std::string> known;
    // Taken from the finished rows, so that suffixed names count as known and are not appended a
    // second time below.
    for (const Row& row : result) known.insert(row.name);
    for (const auto& [name, value] : figures) {
        if (known.count(name) == 0) {
            // Without a target such a figure is shown but not judged. Its load flag is false even
            // if the name carries the suffix, so it does not bring up the load heading.
            result.push_back({name, kNoTarget, "", "", Bound::atMost, 0, false, false});
        }
    }
    return result;
}

double figureOr(const std::map<std::string, double>& figures, const std::string& name,
                double otherwise) {
    const auto found = figures.find(name);
    // A NaN or infinite value, such as a ratio divided by zero, is treated like a missing one, so
    // callers need to handle just one fallback.
    return found != figures.end() && std::isfinite(found->second) ? found->second : otherwise;
}

// The target in the figure's own unit: a multiple of its floor's value for
// a target relative to it (NaN when the floor was not measured).
double targetOf(const Row& row, const std::map<std::string, double>& figures) {
    if (!row.timesFloor) return row.target;
    // With a target of 1.25 and a floor measured at 8 percent, the limit is 10 percent.
    return row.target * figureOr(figures, row.floor, NAN);
}

// "ok" within the target; "floor" over it, but within it above what bare
// sockets doing the same cost this machine; "cores" on a machine too small
// to judge it; "MISSED".
std::string judge(const Row& row, double value, const std::map<std::string, double>& figures) {
    // Comes before any look at the value: on 4 cores scaling_8_ratio, which asks for 8, yields
    // "cores" even when its ratio would pass. A missing count is taken as 0, which holds back just
    // the rows that set a minimum.
    if (figureOr(figures, "cores", 0) < row.minCores) return "cores";
    if (row.bound == Bound::atLeast) return value >= row.target ? "ok" : "MISSED";
    // The floor is already part of this limit and must not be subtracted again. If it was not
    // measured the limit is NaN, the comparison is false and the result is "MISSED".
    if (row.timesFloor) return value <= targetOf(row, figures) ? "ok" : "MISSED";
    if (value <= row.target) return "ok";
    if (row.floor.empty()) return "MISSED";
    const double floor = figureOr(figures, row.floor, NAN);
    // Against a target of 0.1, a value of 0.25 over a floor of 0.18 adds 0.07 and gives "floor";
    // over a floor of 0.10 it adds 0.15 and gives "MISSED". Value, floor and target must therefore
    // share a unit.
    return std::isfinite(floor) && value - floor <= row.target ? "floor" : "MISSED";
}

}  // namespace

// Returning true lets the benchmarks go ahead; nothing from the context is kept.
bool FigureCollector::ReportContext(const Context&) {
    return true;
}

void FigureCollector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        const std::string name = run.benchmark_name();
        // The counters of a failed run are skipped, so they cannot pass for measurements; the
        // message is kept in errors_ and also goes to standard error at once.
        if (run.error_occurred) {
            errors_.push_back(name + ": " + run.error_message);
            std::fprintf(stderr, "bench: %s failed: %s\n", name.c_str(), run.error_message.c_str());
            continue;
        }
        // One map serves all benchmarks, so counter names have to be distinct across them: a later
        // run that uses the same name overwrites the earlier value.
        for (const auto& [counter, value] : run.counters) figures_[counter] = value.value;
        std::fprintf(stderr, "bench: %s done\n", name.c_str());
    }
}

void addNote(const std::string& note) {
    // Both phases tell the same things.
    if (std::find(notes().begin(), notes().end(), note) == notes().end()) notes().push_back(note);
}

// Returns the number of figures judged "MISSED". Those marked "floor", "cores" or "not run" are
// not counted, so a result of 0 does not show that everything was measured.
int printTable(std::FILE* out, const std::map<std::string, double>& figures) {
    int missed = 0;
    bool floorJudged = false;
    int coresWanted = 0;
    bool loadShown = false;
    std::fprintf(out, "%-38s %10s %9s %10s  %-7s %s\n", "Figure", "Value", "Target", "Floor",
                 "Result", "Meaning");
    for (const Row& row : rows(figures)) {
        // rows places the catalogue's load lines together after the quiet ones, so one heading
        // before the first of them is enough.
        if (row.load && !loadShown) {
            std::fprintf(out, "-- the same while all but one core are kept busy at nice 19:\n");
            loadShown = true;
        }
        const auto found = figures.find(row.name);
        const bool measured = found != figures.end() && std::isfinite(found->second);
        const bool hasTarget = !std::isnan(row.target);
        char target[32] = "-";
        std::string result;
        if (hasTarget) {
            // Prints the limit that judge applies: for a target relative to its floor, the product
            // and not the multiple.
            std::snprintf(target, sizeof target, "%s %.4g",
                          row.bound == Bound::atLeast ? ">=" : "<=", targetOf(row, figures));
        }
        // number turns NaN into "-", so a row with no floor, or with one that was not measured,
        // shows a dash.
        const double floor = row.floor.empty() ? NAN : figureOr(figures, row.floor, NAN);
        // Has to precede the judging branch, because found may be the end iterator, which must not
        // be dereferenced.
        if (!measured) {
            result = "not run";
        } else if (hasTarget) {
            result = judge(row, found->second, figures);
            missed += result == "MISSED" ? 1 : 0;
            floorJudged = floorJudged || result == "floor";
            // One note speaks for all the rows held back, so it names the largest core count among
            // them.
            if (result == "cores") coresWanted = std::max(coresWanted, row.minCores);
        }
        // A measured figure without a target arrives here with an empty result, which leaves that
        // column blank.
        std::fprintf(out, "%-38s %10s %9s %10s  %-7s %s\n", row.name.c_str(),
                     measured ? number(found->second).c_str() : "-", target, number(floor).c_str(),
                     result.c_str(), row.meaning);
    }
    for (const std::string& note : notes()) std::fprintf(out, "note: %s\n", note.c_str());
    if (floorJudged) {
        std::fprintf(out,
                     "note: \"floor\": over its target, but within it above bare sockets doing "
                     "the same on this machine; what this machine itself charges is not ours\n");
    }
    if (coresWanted > 0) {
        std::fprintf(out, "note: \"cores\": judged on %d or more cores only; this run had %g\n",
                     coresWanted, figureOr(figures, "cores", 0));
    }
    return missed;
}

// Writes one flat JSON object in the table's order, replacing an existing file. Names are written
// without escaping, so a counter's name must not contain quotes or backslashes.
bool writeJson(const std::string& path, const std::map<std::string, double>& figures) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fputs("{", file);
    // Written ahead of each entry and changed to a comma after the first, so skipped rows cannot
    // leave a stray comma behind.
    const char* separator = "\n";
    for (const Row& row : rows(figures)) {
        const auto found = figures.find(row.name);
        // Figures that were not measured are left out altogether, whereas NaN and infinity become
        // null below, since JSON has no notation for them.
        if (found == figures.end()) continue;
        if (std::isfinite(found->second)) {
            std::fprintf(file, "%s  \"%s\": %.6g", separator, row.name.c_str(), found->second);
        } else {
            std::fprintf(file, "%s  \"%s\": null", separator, row.name.c_str());
        }
        separator = ",\n";
    }
    std::fputs("\n}\n", file);
    // fclose writes out what is still buffered, so a full disk may first show up in its result.
    return std::fclose(file) == 0;
}

}  // namespace bench
