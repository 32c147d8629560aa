#!/usr/bin/env bash
# The main job: builds, starts the virtual board and runs the test program
# against it (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/lib.sh

mapfile -t gui_packages < <(package_list scripts/gui-packages.txt)
need_packages "${QM_BASE_PACKAGES[@]}" "${QM_GUI_PACKAGES[@]}" "${gui_packages[@]}"
configure_build build
exec scripts/run-testapp.sh "$QM_ROOT/build"
