#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ and runs them once on virtual
# boards: prints one table of figures against their targets and writes
# build/bench.json (figure name to number). Not part of ./test.sh. Without a
# display the idle-dialog figure is taken under Xvfb. Arguments go to the
# benchmark program (e.g. --benchmark_filter=Find8; --load: every benchmark
# again while the program keeps all but one core busy at nice 19, figures
# suffixed _load); then `qmusb read 0` as a whole process against `qmusb
# --version` (bench/cli_read.py), and a read through qmusb-remote's ssh
# tunnel on loopback beside the same read on the board's socket
# (bench/remote_read.py). Exits 1 when a figure misses its target or a
# benchmark fails.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/lib.sh
. scripts/xvfb.sh

. scripts/sshd.sh

mapfile -t remote_packages < <(package_list scripts/remote-packages.txt)
need_packages "${QM_BASE_PACKAGES[@]}" "${QM_GUI_PACKAGES[@]}" libbenchmark-dev xvfb "${remote_packages[@]}"
need_sshd_runtime

dir=build-bench
log="$QM_ROOT/$dir/build.log"
mkdir -p "$QM_ROOT/$dir" "$QM_ROOT/build"
say "building the benchmarks into $dir (log: $dir/build.log)"
if ! configure_build "$dir" -DQM_BUILD_BENCH=ON -DQM_BUILD_TESTS=OFF >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  exit 1
fi

scratch="$(mktemp -d /tmp/qm-bench-run.XXXXXX)"
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  started=0
  start_xvfb "$scratch" 1280x1024 || started=$?
  xvfb="$XVFB_PID"
  [ "$started" -eq 0 ] || exit 1
fi

case " $* " in
  *" --load "*) say "running, quiet and then under load (about two minutes)" ;;
  *) say "running (about a minute)" ;;
esac
status=0
"$QM_ROOT/$dir/bin/qm_bench" "--figures=$QM_ROOT/build/bench.json" "$@" || status=$?
say "qmusb read 0 as a whole process against qmusb --version"
/usr/bin/python3 bench/cli_read.py --bin "$QM_ROOT/$dir/bin" --json "$QM_ROOT/build/bench.json" || status=$?
say "a read through qmusb-remote's ssh tunnel on loopback"
QM_BUILD_DIR="$QM_ROOT/$dir" /usr/bin/python3 bench/remote_read.py "$QM_ROOT/build/bench.json" || status=$?
say "figures written to build/bench.json"
exit "$status"
