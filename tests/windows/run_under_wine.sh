#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, headless and quiet,
# and exits with the program's exit code. QM_WINE names the loader (32-bit
# wine by default, wine64 for 64-bit programs), QM_WINEARCH the prefix's
# width (win32 by default, win64).
#   run_under_wine.sh PREFIX PROGRAM [ARGS...]
#   run_under_wine.sh PREFIX --prepare    (only create the prefix)
set -euo pipefail

prefix=$1
shift
wine=${QM_WINE:-wine}

export WINEPREFIX=$prefix WINEARCH=${QM_WINEARCH:-win32} WINEDEBUG=-all
# No Mono or Gecko installer dialogs on first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Creating a prefix takes seconds; parallel runs wait for the first one.
mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    if ! "$wine" wineboot.exe -i >"$prefix.log" 2>&1; then
      echo "wineboot failed; see $prefix.log" >&2
      exit 1
    fi
    "${QM_WINESERVER:-wineserver}" -w
  fi
} 9>"$prefix.lock"

[ "${1:-}" = "--prepare" ] && exit 0

# Wine's service processes, started with the program, inherit its output and
# outlive it by seconds; through a file they never hold the caller's pipe.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
"$wine" "$@" >"$output" 2>&1 || status=$?
cat "$output"
exit "$status"
