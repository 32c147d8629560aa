// The benchmark groups, registered by main in the order they run.
#pragma once

#include "phase.h"

namespace bench {

void registerPauseBenchmarks(Phase phase);
void registerPortBenchmarks(Phase phase);
void registerLifecycleBenchmarks(Phase phase);
void registerInterruptBenchmarks(Phase phase);
void registerDriverBenchmarks(Phase phase);
void registerScalingBenchmarks(Phase phase);
void registerQmusbBenchmarks(Phase phase);
void registerClaimBenchmarks(Phase phase);
void registerDialogBenchmarks(Phase phase);  // built only with the dialog program

}  // namespace bench
