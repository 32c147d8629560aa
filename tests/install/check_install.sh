#!/usr/bin/env bash
# Installs the build into a scratch prefix other than the configured one, then
# starts every installed program from there in a clean environment, builds a
# program against the library with CMake's package config and with
# pkg-config, and runs both.
set -euo pipefail
build="$1"; source="$2"
work="$(mktemp -d /tmp/qmusb-install.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/QuillmarUsb.h"
test -f "$work/prefix/lib/cmake/QuillmarUsb/QuillmarUsbConfig.cmake"
"$source/run_installed.sh" "$work/prefix/bin" "$work/prefix/lib"
export XDG_RUNTIME_DIR="$work/runtime"   # no boards there
mkdir -m 700 "$XDG_RUNTIME_DIR"

cmake -S "$source/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/cmake-build/consumer"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# Written for the prefix installed to, not the one configured.
prefix="$(pkg-config --variable=prefix QuillmarUsb)"
[ "$prefix" = "$work/prefix" ] || { echo "FAIL: QuillmarUsb.pc names prefix $prefix" >&2; exit 1; }
cc -o "$work/pc-consumer" "$source/consumer/consumer.c" $(pkg-config --cflags --libs QuillmarUsb)
LD_LIBRARY_PATH="$work/prefix/lib" "$work/pc-consumer"
echo "install ok"
