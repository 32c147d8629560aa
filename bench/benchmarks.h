// The benchmark groups, registered by main in the order they run.
#pragma once

namespace bench {

void registerPauseBenchmarks();
void registerPortBenchmarks();
void registerLifecycleBenchmarks();
void registerInterruptBenchmarks();
void registerDriverBenchmarks();
void registerDialogBenchmarks();  // built only with the dialog program

}  // namespace bench
