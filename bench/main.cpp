// qm_bench: runs every benchmark once on virtual boards served in this
// process, prints one table of figures against their targets and, with
// --figures=PATH, writes them as one JSON object. Exits 1 when a figure
// misses its target or a benchmark fails.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "QuillmarUsb.h"
#include "benchmarks.h"
#include "figures.h"
#include "rig.h"

namespace {

constexpr const char kFiguresFlag[] = "--figures=";

void registerAll() {
    bench::registerPauseBenchmarks();
    bench::registerPortBenchmarks();
    bench::registerLifecycleBenchmarks();
    bench::registerInterruptBenchmarks();
    bench::registerDriverBenchmarks();
#ifdef QM_BENCH_DIALOG
    bench::registerDialogBenchmarks();
#endif
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string figuresPath;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFiguresFlag, sizeof kFiguresFlag - 1) == 0) {
            figuresPath = argv[i] + sizeof kFiguresFlag - 1;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    // Before any thread: the rig sets the runtime directory.
    bench::createRig();
    registerAll();
    bench::FigureCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    QuillmarUsb_CloseAll();
    bench::destroyRig();
    benchmark::Shutdown();

    const int missed = bench::printTable(stdout, collector.figures());
    for (const std::string& error : collector.errors()) std::printf("FAILED: %s\n", error.c_str());
    if (!figuresPath.empty() && !bench::writeJson(figuresPath, collector.figures())) {
        std::fprintf(stderr, "qm_bench: cannot write %s\n", figuresPath.c_str());
        return 1;
    }
    return missed == 0 && collector.errors().empty() ? 0 : 1;
}
