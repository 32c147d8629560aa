#!/usr/bin/env bash
# Cross-builds QuillmarUsb.dll for 32-bit Windows into build-win32/ and for
# 64-bit Windows into build-win64/, and checks each: the export table,
# imports and import library (objdump, nm), and Windows test programs that
# load it, run under Wine of the same width (32-bit wine, wine64). Then
# builds the zip for Windows users (scripts/package-windows.sh) and checks
# its contents. Each DLL stays at build-win*/bin/QuillmarUsb.dll, its import
# library in build-win*/lib/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

need_i386
need_packages cmake make g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest zip unzip \
  wine wine32:i386 wine64

# Let a prefix's Wine server and services end before we go on.
wine_done() { WINEPREFIX="$QM_ROOT/$1/wine-prefix" wineserver -w || true; }

status=0
for target in win32:i686 win64:x86_64; do
  build=build-${target%%:*}
  say "cross build ($build)"
  configure_build "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$QM_ROOT/cmake/toolchain-${target#*:}-w64-mingw32.cmake" \
    -DQM_BUILD_GUI=OFF
  say "DLL checks ($build)"
  ctest --test-dir "$build" --output-on-failure -j "$QM_JOBS" --timeout 300 || status=1
  wine_done "$build"
done
if [ "$status" -ne 0 ]; then
  say "Windows DLL checks FAILED"
  exit "$status"
fi

say "Windows zip"
scripts/package-windows.sh
tests/windows/check_zip.sh build/packages/QuillmarUsb-*-windows.zip \
  "$QM_ROOT/build-win32/wine-prefix" "$QM_ROOT/build-win64/wine-prefix" || status=1
wine_done build-win32
wine_done build-win64
[ "$status" -eq 0 ] || { say "Windows zip checks FAILED"; exit 1; }
say "Windows DLL checks passed: build-win32/bin/QuillmarUsb.dll, build-win64/bin/QuillmarUsb.dll"
