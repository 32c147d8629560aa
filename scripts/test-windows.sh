#!/usr/bin/env bash
# Cross-builds QuillmarUsb.dll for 32-bit Windows into build-win32/ and checks
# it: the export table, imports and import library (objdump, nm), and Windows
# test programs that load it, run under 32-bit Wine. The DLL stays at
# build-win32/bin/QuillmarUsb.dll, its import library in build-win32/lib/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

need_i386
need_packages cmake make g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest \
  wine wine32:i386

build=build-win32
say "cross build ($build)"
configure_build "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$QM_ROOT/cmake/toolchain-i686-w64-mingw32.cmake" -DQM_BUILD_GUI=OFF

say "DLL checks"
status=0
ctest --test-dir "$build" --output-on-failure -j "$QM_JOBS" --timeout 300 || status=$?

# Let this prefix's Wine server and services end before we return.
WINEPREFIX="$QM_ROOT/$build/wine-prefix" wineserver -w || true

if [ "$status" -ne 0 ]; then
  say "Windows DLL checks FAILED"
  exit "$status"
fi
say "Windows DLL checks passed: $build/bin/QuillmarUsb.dll"
