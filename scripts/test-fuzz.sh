#!/usr/bin/env bash
# Builds the descriptor fuzzer with clang and runs it briefly.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_packages clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S "$QM_ROOT" -B "$QM_ROOT/build-fuzz" -DQM_BUILD_FUZZ=ON \
  -DQM_BUILD_GUI=OFF -DQM_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$QM_ROOT/build-fuzz" -j "$QM_JOBS" --target descriptor_fuzz
mkdir -p "$QM_ROOT/build-fuzz/corpus"
"$QM_ROOT/build-fuzz/bin/descriptor_fuzz" -max_total_time="${QM_FUZZ_SECONDS:-20}" \
  -max_len=300 -print_final_stats=1 -artifact_prefix="$QM_ROOT/build-fuzz/" "$QM_ROOT/build-fuzz/corpus" 2>&1 | tail -n 12
