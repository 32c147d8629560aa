#!/usr/bin/env bash
# Builds the descriptor fuzzer with clang and runs it briefly.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_packages clang libclang-rt-14-dev
CC=clang CXX=clang++ configure_build build-fuzz -DQM_BUILD_FUZZ=ON -DQM_BUILD_GUI=OFF \
  -DQM_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p "$QM_ROOT/build-fuzz/corpus"
"$QM_ROOT/build-fuzz/bin/descriptor_fuzz" -max_total_time="${QM_FUZZ_SECONDS:-20}" \
  -max_len=300 -print_final_stats=1 "$QM_ROOT/build-fuzz/corpus" 2>&1 | tail -n 12
