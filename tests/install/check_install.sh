#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR: installs the build into a scratch
# prefix other than the configured one, starts every installed program from
# there in a clean environment, builds the examples against it with CMake's
# package config and with pkg-config, and runs each build of them against
# virtual boards served by BUILD_DIR/bin/qmusb-sim in a private runtime
# directory.
set -euo pipefail
build="$1"; source="$2"
work="$(mktemp -d /tmp/qmusb-install.XXXXXX)"
sim=""
cleanup() {
  if [ -n "$sim" ]; then
    echo quit >&3 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/sim.log" ] && tail -n 20 "$work/sim.log" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/QuillmarUsb.h"
test -f "$work/prefix/lib/cmake/QuillmarUsb/QuillmarUsbConfig.cmake"
test -f "$work/prefix/include/qmusb.h"
test -f "$work/prefix/lib/cmake/qmusb/qmusbConfig.cmake"
# The project's one version reaches the package files and the SONAME.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# Written for the prefix installed to, not the one configured.
prefix="$(pkg-config --variable=prefix QuillmarUsb)"
[ "$prefix" = "$work/prefix" ] || fail "QuillmarUsb.pc names prefix $prefix"
[ "$(pkg-config --modversion QuillmarUsb)" = "$version" ] || fail "QuillmarUsb.pc: not version $version"
grep -qF "set(PACKAGE_VERSION \"$version\")" \
  "$work/prefix/lib/cmake/QuillmarUsb/QuillmarUsbConfigVersion.cmake" ||
  fail "QuillmarUsbConfigVersion.cmake: not version $version"
soname="$(objdump -p "$work/prefix/lib/libQuillmarUsb.so" | awk '$1 == "SONAME" {print $2}')"
[ "$soname" = "libQuillmarUsb.so.${version%%.*}" ] || fail "SONAME $soname for version $version"
[ "$(pkg-config --variable=prefix qmusb)" = "$work/prefix" ] || fail "qmusb.pc names another prefix"
[ "$(pkg-config --modversion qmusb)" = "$version" ] || fail "qmusb.pc: not version $version"
soname="$(objdump -p "$work/prefix/lib/libqmusb.so" | awk '$1 == "SONAME" {print $2}')"
[ "$soname" = "libqmusb.so.1" ] || fail "libqmusb's SONAME is $soname"
# The man pages, when scdoc built them.
for page in "$work"/prefix/share/man/man*/*.[1-9].gz; do
  [ -e "$page" ] || continue
  zcat "$page" | grep -q "^\.TH .*\"QuillmarUsb $version\"" || fail "$page: not version $version"
done

strict="-std=c99 -O2 -Wall -Wextra -Werror"
cmake -S "$source/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_C_FLAGS=-Werror >/dev/null
cmake --build "$work/cmake-build" >/dev/null
mkdir "$work/make-build"
cp "$source"/examples/*.c "$source/examples/Makefile" "$work/make-build/"
make -s -C "$work/make-build" CFLAGS="$strict" >/dev/null
export LD_LIBRARY_PATH="$work/prefix/lib"

"$source/tests/install/run_installed.sh" "$work/prefix/bin" "$work/prefix/lib"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# expect STATUS PATTERN COMMAND...: COMMAND ends with STATUS and prints a line
# matching the extended regular expression PATTERN.
expect() {
  local want="$1" pattern="$2" status=0; shift 2
  "$@" >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$want" ] || { cat "$work/out" >&2; fail "$* ended with $status, not $want"; }
  grep -qE -- "$pattern" "$work/out" || { cat "$work/out" >&2; fail "$* printed no line like '$pattern'"; }
}

for dir in "$work/cmake-build" "$work/make-build"; do
  expect 1 '^no boards found$' "$dir/list_boards"
done

for dir in "$work/cmake-build" "$work/make-build"; do
  expect 1 '^observe: board 0: (device directory .* does not exist|no board answers in )' "$dir/observe"
done
# The monitors start before any server, and before its directory exists.
hotplugs=()
for dir in "$work/cmake-build" "$work/make-build"; do
  "$dir/hotplug" 3 >"$dir/hotplug.out" 2>&1 &
  hotplugs+=($!)
done
for dir in "$work/cmake-build" "$work/make-build"; do
  for _ in $(seq 100); do grep -q '^watching' "$dir/hotplug.out" && break; sleep 0.05; done
  grep -q '^watching' "$dir/hotplug.out" || fail "hotplug did not start"
done

mkfifo "$work/sim-in"
"$build/bin/qmusb-sim" --boards 2 --ids 7,200 <"$work/sim-in" >"$work/sim.log" 2>&1 &
sim=$!
exec 3>"$work/sim-in"
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/ezusb/EzUsb-1" ] && break; sleep 0.05; done
[ -S "$XDG_RUNTIME_DIR/ezusb/EzUsb-1" ] || fail "qmusb-sim did not start"
echo "unplug 1" >&3
for i in 0 1; do
  status=0
  wait "${hotplugs[$i]}" || status=$?
  out="$([ "$i" = 0 ] && echo "$work/cmake-build" || echo "$work/make-build")/hotplug.out"
  [ "$status" -eq 0 ] && [ "$(tail -n 3 "$out")" = "$(printf 'board 0 arrived\nboard 1 arrived\nboard 1 left')" ] ||
    { cat "$out" >&2; fail "hotplug: $status"; }
done
echo "plug 1" >&3
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/ezusb/EzUsb-1" ] && break; sleep 0.05; done

for dir in "$work/cmake-build" "$work/make-build"; do
  expect 0 '^2 boards$' "$dir/list_boards"
  expect 0 '^board 0: id 7, Quillmar Quillmar-Usb$' "$dir/list_boards"
  expect 0 '^board 1: id 200, Quillmar Quillmar-Usb$' "$dir/list_boards"
  # Loopback wiring: the inputs show what the outputs drive.
  expect 0 '^output 5A3C enable FFFF input 5A3C$' "$dir/read_write" 1 5A3C
  expect 2 '^usage: read_write' "$dir/read_write" 8
  expect 1 'board 0 does not answer' env XDG_RUNTIME_DIR="$work/prefix" "$dir/read_write"

  # A wait that a line ends: set input line 2 once the example waits.
  echo "in 0 0" >&3
  "$dir/wait_input" 0 0004 10000 >"$work/wait" 2>&1 &
  waiter=$!
  for _ in $(seq 100); do grep -q waiting "$work/wait" && break; sleep 0.05; done
  grep -q waiting "$work/wait" || fail "wait_input did not start waiting"
  echo "in 0 0004" >&3
  status=0
  wait "$waiter" || status=$?
  [ "$status" -eq 0 ] && grep -qx 'lines 0004' "$work/wait" || { cat "$work/wait" >&2; fail "wait_input: $status"; }
  # A line outside the mask does not end it.
  expect 1 '^no line within 300 ms$' "$dir/wait_input" 0 0008 300
  expect 2 '^usage: wait_input' "$dir/wait_input" 0 0

  # Observing leaves the outputs as they are: all 0 and disabled here.
  expect 0 '^board 1: Quillmar-Usb, id 200$' "$dir/observe" 1
  expect 0 '^input 0000 output 0000 enable 0000$' "$dir/observe" 1
  expect 2 '^usage: observe' "$dir/observe" x

  # Edges of line 2, with the polls around each change.
  echo "in 0 0" >&3
  "$dir/watch_edges" 0 0004 2 >"$work/watch" 2>&1 &
  watcher=$!
  for _ in $(seq 100); do grep -q watching "$work/watch" && break; sleep 0.05; done
  grep -q watching "$work/watch" || fail "watch_edges did not start watching"
  echo "in 0 0004" >&3
  sleep 0.1
  echo "in 0 0" >&3
  status=0
  wait "$watcher" || status=$?
  { [ "$status" -eq 0 ] && grep -qE '^line 2 rising, input 0004, between [0-9.]+ and [0-9.]+ s$' "$work/watch" &&
    grep -qE '^line 2 falling, input 0000' "$work/watch"; } || { cat "$work/watch" >&2; fail "watch_edges: $status"; }
  expect 2 '^usage: watch_edges' "$dir/watch_edges" 0 0
done
echo "install ok: version $version, examples built with CMake and pkg-config and run"
