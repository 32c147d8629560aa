#!/usr/bin/env bash
# Builds QuillmarUsb.dll for 32- and 64-bit Windows (Release, stripped, no
# tests) in build-package-win32/ and build-package-win64/, and writes one zip
# for Windows users to build/packages/QuillmarUsb-VERSION-windows.zip:
#   x86/QuillmarUsb.dll x86/libQuillmarUsb.dll.a   (32-bit DLL, import library)
#   x64/QuillmarUsb.dll x64/libQuillmarUsb.dll.a   (64-bit)
#   QuillmarUsb.h LICENSE README.txt
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

need_packages cmake make g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 zip

stage="$QM_ROOT/build/packages/windows-stage"
rm -rf "$stage"
mkdir -p "$stage"
for target in win32:i686:x86 win64:x86_64:x64; do
  IFS=: read -r name triple folder <<<"$target"
  build="build-package-$name"
  say "Windows DLL build ($build)"
  # --fresh: settings of an earlier run do not stay in the DLL.
  cmake --fresh -S "$QM_ROOT" -B "$QM_ROOT/$build" \
    -DCMAKE_TOOLCHAIN_FILE="$QM_ROOT/cmake/toolchain-$triple-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_SHARED_LINKER_FLAGS=-s -DQM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$QM_ROOT/$build" -j "$QM_JOBS" --target QuillmarUsb
  mkdir "$stage/$folder"
  cp "$QM_ROOT/$build/bin/QuillmarUsb.dll" "$QM_ROOT/$build/lib/libQuillmarUsb.dll.a" "$stage/$folder/"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$QM_ROOT/build-package-win64/CMakeCache.txt")
cp boardlib/include/QuillmarUsb.h LICENSE packaging/windows/README.txt "$stage/"

zip_file="$QM_ROOT/build/packages/QuillmarUsb-$version-windows.zip"
rm -f "$QM_ROOT"/build/packages/QuillmarUsb-*-windows.zip
# -X -D: no Unix extra fields, no folder entries; the files alone.
(cd "$stage" && zip -q -X -D -r "$zip_file" x86 x64 QuillmarUsb.h LICENSE README.txt)
rm -rf "$stage"
echo "$zip_file"
