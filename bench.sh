#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ and runs them once on virtual
# boards: prints one table of figures against their targets and writes
# build/bench.json (figure name to number). Not part of ./test.sh. Without a
# display the dialog figure is taken under Xvfb. Exits 1 when a figure misses
# its target or a benchmark fails.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/lib.sh

packages=("${QM_BASE_PACKAGES[@]}" "${QM_GUI_PACKAGES[@]}" libbenchmark-dev xvfb)
need_packages "${packages[@]}"

dir=build-bench
log="$QM_ROOT/$dir/build.log"
mkdir -p "$QM_ROOT/$dir" "$QM_ROOT/build"
say "building the benchmarks into $dir (log: $dir/build.log)"
if ! configure_build "$dir" -DQM_BUILD_BENCH=ON -DQM_BUILD_TESTS=OFF >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  exit 1
fi

say "running (about 40 s)"
run=("$QM_ROOT/$dir/bin/qm_bench" "--figures=$QM_ROOT/build/bench.json" "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
fi
status=0
"${run[@]}" || status=$?
say "figures written to build/bench.json"
exit "$status"
