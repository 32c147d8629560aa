// qm_bench: runs every benchmark once on virtual boards served in this
// process, with --load once more while all but one core are kept busy,
// prints one table of figures against their targets and, with
// --figures=PATH, writes them as one JSON object. Exits 1 when a figure
// misses its target or a benchmark fails.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "QuillmarUsb.h"
#include "benchmarks.h"
#include "figures.h"
#include "load.h"
#include "rig.h"

namespace {

constexpr const char kFiguresFlag[] = "--figures=";
constexpr const char kLoadFlag[] = "--load";

void registerAll(bench::Phase phase) {
    bench::registerPauseBenchmarks(phase);
    bench::registerPortBenchmarks(phase);
    bench::registerLifecycleBenchmarks(phase);
    bench::registerInterruptBenchmarks(phase);
    bench::registerDriverBenchmarks(phase);
    bench::registerScalingBenchmarks(phase);
    bench::registerQmusbBenchmarks(phase);
    bench::registerClaimBenchmarks(phase);
#ifdef QM_BENCH_DIALOG
    bench::registerDialogBenchmarks(phase);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string figuresPath;
    bool load = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFiguresFlag, sizeof kFiguresFlag - 1) == 0) {
            figuresPath = argv[i] + sizeof kFiguresFlag - 1;
        } else if (std::strcmp(argv[i], kLoadFlag) == 0) {
            load = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    // Before any thread: the rig sets the runtime directory.
    bench::createRig();
    registerAll(bench::Phase::quiet);
    if (load) {
        registerAll(bench::Phase::load);
        bench::addNote("load: " + std::to_string(bench::usableCores() - 1) +
                       " busy processes at nice 19 beside each _load benchmark, started and "
                       "ended by it");
    }
    bench::FigureCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    QuillmarUsb_CloseAll();
    bench::destroyRig();
    benchmark::Shutdown();

    std::map<std::string, double> figures = collector.figures();
    figures["cores"] = bench::usableCores();
    const int missed = bench::printTable(stdout, figures);
    for (const std::string& error : collector.errors()) std::printf("FAILED: %s\n", error.c_str());
    if (!figuresPath.empty() && !bench::writeJson(figuresPath, figures)) {
        std::fprintf(stderr, "qm_bench: cannot write %s\n", figuresPath.c_str());
        return 1;
    }
    return missed == 0 && collector.errors().empty() ? 0 : 1;
}
