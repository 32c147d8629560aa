#!/usr/bin/env bash
# The main job: builds, starts the virtual board and runs the test program
# against it (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/lib.sh

packages=("${QM_BASE_PACKAGES[@]}" "${QM_GUI_PACKAGES[@]}")
if [ -f scripts/gui-packages.txt ]; then
  while read -r p; do [ -n "$p" ] && packages+=("$p"); done < <(grep -v '^#' scripts/gui-packages.txt)
fi
need_packages "${packages[@]}"
# Only what this script runs; the tests are test.sh's.
cmake -S "$QM_ROOT" -B "$QM_ROOT/build" >/dev/null
targets=(qmusb-sim qmusb-session)
grep -qx 'QM_BUILD_GUI:BOOL=ON' build/CMakeCache.txt && targets+=(QMUsbTest)
cmake --build "$QM_ROOT/build" -j "$QM_JOBS" --target "${targets[@]}"

if [ -x scripts/run-testapp.sh ] && [ -x build/bin/QMUsbTest ]; then
  exec scripts/run-testapp.sh "$QM_ROOT/build"
fi

# Without the dialog program: a scripted session through the library.
runtime="$(mktemp -d /tmp/qmusb-run.XXXXXX)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
sim_in="$runtime/sim-in"
mkfifo "$sim_in"
build/bin/qmusb-sim --boards 1 --ids 7 <"$sim_in" >"$runtime/sim.log" 2>&1 &
sim=$!
exec 3>"$sim_in"
cleanup() { echo quit >&3 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$runtime"; }
trap cleanup EXIT
for _ in $(seq 50); do [ -S "$runtime/ezusb/EzUsb-0" ] && break; sleep 0.1; done
say "session through the library"
build/bin/qmusb-session 0
say "what the virtual board received"
cat "$runtime/sim.log"
