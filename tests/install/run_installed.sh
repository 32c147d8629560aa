#!/usr/bin/env bash
# run_installed.sh BINDIR LIBDIR: every program in an installed bin/ starts
# from there in a clean environment (env -i, no LD_LIBRARY_PATH): the loader
# finds every library it needs, ours in LIBDIR through the program's runpath,
# and --help exits with status 0.
set -euo pipefail
bindir="$1"; libdir="$(realpath "$2")"

count=0
for program in "$bindir"/*; do
  if [ ! -f "$program" ] || [ ! -x "$program" ]; then continue; fi
  name="$(basename "$program")"
  count=$((count + 1))
  libs="$(env -i LD_TRACE_LOADED_OBJECTS=1 "$program")" ||
    { echo "FAIL: $name: the loader cannot start it" >&2; exit 1; }
  if grep -q 'not found' <<<"$libs"; then
    echo "FAIL: $name: libraries not found with a clean environment:" >&2
    grep 'not found' <<<"$libs" >&2
    exit 1
  fi
  ours="$(awk '$1 ~ /^libQuillmarUsb\.so/ { print $3 }' <<<"$libs")"
  if [ -n "$ours" ] && [ "$(dirname "$(realpath "$ours")")" != "$libdir" ]; then
    echo "FAIL: $name: loads $ours, not the library in $libdir" >&2
    exit 1
  fi
  if ! timeout 30 env -i QT_QPA_PLATFORM=offscreen "$program" --help >/dev/null 2>&1; then
    echo "FAIL: $name --help does not exit 0 in a clean environment:" >&2
    timeout 30 env -i QT_QPA_PLATFORM=offscreen "$program" --help 2>&1 | tail -5 >&2 || true
    exit 1
  fi
  echo "$name: starts${ours:+ (QuillmarUsb from $libdir)}"
done
if [ "$count" -eq 0 ]; then
  echo "FAIL: no program in $bindir" >&2
  exit 1
fi
