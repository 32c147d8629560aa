// Every benchmark runs in the quiet phase and, with --load, again in the
// load phase: beside a BackgroundLoad, its figures named with a "_load"
// suffix.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace bench {

enum class Phase { quiet, load };

constexpr char kLoadSuffix[] = "_load";

// Registers `run` as `name` in the quiet phase, as name_load in the load one.
benchmark::internal::Benchmark* add(Phase phase, const std::string& name,
                                    std::function<void(benchmark::State&)> run);

}  // namespace bench
