#include "figures.h"

#include <cmath>
#include <set>

namespace bench {

namespace {

constexpr double kNoTarget = NAN;

struct Figure {
    const char* name;
    double atMost;  // NaN: shown for reference only
    const char* meaning;
    // The same figure for bare sockets, or null. A figure over its target
    // is judged by what it adds above that floor.
    const char* floor = nullptr;
};

constexpr char kFloorMeaning[] = "  the same on bare sockets: this machine's floor";

// Table order. The overheads subtract bare pauses of the platform layer's
// Sleep measured in the same run, alternating with the calls.
const Figure kCatalogue[] = {
    {"sleep5_ms", kNoTarget, "bare Sleep(5) of the platform layer, median"},
    {"sleep5_p99_ms", kNoTarget, "bare Sleep(5), 99th percentile"},
    {"sleep1_ms", kNoTarget, "bare Sleep(1), median"},
    {"read_input_ms", kNoTarget, "ReadInput, median"},
    {"read_input_overhead_ms", 0.1, "ReadInput above a bare Sleep(5)", "read_input_floor_ms"},
    {"read_input_floor_ms", kNoTarget, kFloorMeaning},
    {"read_info_ms", kNoTarget, "ReadInfo, median"},
    {"read_info_overhead_ms", 0.1, "ReadInfo above a bare Sleep(5)", "read_info_floor_ms"},
    {"read_info_floor_ms", kNoTarget, kFloorMeaning},
    {"write_output_ms", kNoTarget, "WriteOutput, median"},
    {"write_output_overhead_ms", 0.1, "WriteOutput above a bare Sleep(5)", "write_output_floor_ms"},
    {"write_output_floor_ms", kNoTarget, kFloorMeaning},
    {"write_output_enable_ms", kNoTarget, "WriteOutputEnable, median"},
    {"write_output_enable_overhead_ms", 0.1, "WriteOutputEnable above a bare Sleep(5)",
     "write_output_enable_floor_ms"},
    {"write_output_enable_floor_ms", kNoTarget, kFloorMeaning},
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
    {"driver_round_trip_us", 50, "bulk read through the driver stand-in, no pause, median"},
    {"driver_round_trip_p99_us", kNoTarget, "the same, 99th percentile"},
    {"driver_round_trip_floor_us", kNoTarget, "a bare socket exchange of the same sizes, median"},
    {"driver_write_round_trip_us", 50, "bulk write through the driver stand-in, median"},
    {"driver_requests_per_s", kNoTarget, "bulk reads back to back on one handle, per second"},
    {"library_allocs_per_port_call", 0, "heap allocations per port call, steady state"},
    {"client_allocs_per_request", 0, "heap allocations per driver client request"},
    {"dialog_cpu_percent", 2, "CPU of the idle main dialog per wall time, percent"},
    {"dialog_requests_per_s", kNoTarget, "board requests of the idle dialog per second"},
};

std::vector<std::string>& notes() {
    static std::vector<std::string> lines;
    return lines;
}

std::string number(double value) {
    if (!std::isfinite(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, std::fabs(value) >= 1000 ? "%.0f" : "%.3f", value);
    return text;
}

// The table's rows: the catalogue's figures, then any the catalogue lacks.
std::vector<Figure> rows(const std::map<std::string, double>& figures) {
    std::vector<Figure> result(std::begin(kCatalogue), std::end(kCatalogue));
    std::set<std::string> known;
    for (const Figure& f : kCatalogue) known.insert(f.name);
    for (const auto& [name, value] : figures) {
        if (known.count(name) == 0) result.push_back({name.c_str(), kNoTarget, ""});
    }
    return result;
}

// "ok" within the target; "floor" over it, but within it above what bare
// sockets doing the same cost this machine; "MISSED".
std::string judge(const Figure& f, double value, const std::map<std::string, double>& figures) {
    if (value <= f.atMost) return "ok";
    if (f.floor == nullptr) return "MISSED";
    const auto floor = figures.find(f.floor);
    if (floor == figures.end() || !std::isfinite(floor->second)) return "MISSED";
    return value - floor->second <= f.atMost ? "floor" : "MISSED";
}

}  // namespace

bool FigureCollector::ReportContext(const Context&) {
    return true;
}

void FigureCollector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        const std::string name = run.benchmark_name();
        if (run.error_occurred) {
            errors_.push_back(name + ": " + run.error_message);
            std::fprintf(stderr, "bench: %s failed: %s\n", name.c_str(), run.error_message.c_str());
            continue;
        }
        for (const auto& [counter, value] : run.counters) figures_[counter] = value.value;
        std::fprintf(stderr, "bench: %s done\n", name.c_str());
    }
}

void addNote(const std::string& note) {
    notes().push_back(note);
}

int printTable(std::FILE* out, const std::map<std::string, double>& figures) {
    int missed = 0;
    bool floorJudged = false;
    std::fprintf(out, "%-34s %10s %9s  %-7s %s\n", "Figure", "Value", "Target", "Result",
                 "Meaning");
    for (const Figure& f : rows(figures)) {
        const auto found = figures.find(f.name);
        const bool measured = found != figures.end() && std::isfinite(found->second);
        const bool hasTarget = !std::isnan(f.atMost);
        char target[32] = "-";
        std::string result;
        if (hasTarget) std::snprintf(target, sizeof target, "<= %g", f.atMost);
        if (!measured) {
            result = "not run";
        } else if (hasTarget) {
            result = judge(f, found->second, figures);
            missed += result == "MISSED" ? 1 : 0;
            floorJudged = floorJudged || result == "floor";
        }
        std::fprintf(out, "%-34s %10s %9s  %-7s %s\n", f.name,
                     measured ? number(found->second).c_str() : "-", target, result.c_str(),
                     f.meaning);
    }
    for (const std::string& note : notes()) std::fprintf(out, "note: %s\n", note.c_str());
    if (floorJudged) {
        std::fprintf(out,
                     "note: \"floor\": over its target, but within it above bare sockets doing "
                     "the same on this machine; what this machine itself charges is not ours\n");
    }
    return missed;
}

bool writeJson(const std::string& path, const std::map<std::string, double>& figures) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fputs("{", file);
    const char* separator = "\n";
    for (const Figure& f : rows(figures)) {
        const auto found = figures.find(f.name);
        if (found == figures.end()) continue;
        if (std::isfinite(found->second)) {
            std::fprintf(file, "%s  \"%s\": %.6g", separator, f.name, found->second);
        } else {
            std::fprintf(file, "%s  \"%s\": null", separator, f.name);
        }
        separator = ",\n";
    }
    std::fputs("\n}\n", file);
    return std::fclose(file) == 0;
}

}  // namespace bench
