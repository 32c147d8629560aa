#!/usr/bin/env bash
# Builds qmusb-usbd, the bridge to boards on USB, into build-usbd/ and runs its
# tests: boards on a USB bus emulated by umockdev, served by the bridge and
# reached by the library.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

need_packages "${QM_BASE_PACKAGES[@]}" libusb-1.0-0-dev umockdev libumockdev-dev

build=build-usbd
say "bridge build ($build)"
cmake -S "$QM_ROOT" -B "$QM_ROOT/$build" -DQM_BUILD_GUI=OFF >/dev/null
cmake --build "$QM_ROOT/$build" -j "$QM_JOBS" --target qmusb-usbd usbd_tests qmusb-sim

say "bridge tests"
ctest --test-dir "$build" -L usbd --no-tests=error --output-on-failure -j "$QM_JOBS" --timeout 300
