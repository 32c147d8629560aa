#!/usr/bin/env bash
# The main job: builds, starts the virtual board and runs the test program
# against it (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/lib.sh

mapfile -t gui_packages < <(package_list scripts/gui-packages.txt)
need_packages "${QM_BASE_PACKAGES[@]}" "${QM_GUI_PACKAGES[@]}" "${gui_packages[@]}"
# Only what this script runs; the tests are test.sh's.
cmake -S "$QM_ROOT" -B "$QM_ROOT/build" -DQM_BUILD_GUI=ON >/dev/null
cmake --build "$QM_ROOT/build" -j "$QM_JOBS" --target qmusb-sim qmusb QMUsbTest
exec scripts/run-testapp.sh "$QM_ROOT/build"
