#!/usr/bin/env bash
# The README's quick start runs programs from build/bin after ./run.sh: each
# of them must be one that run.sh builds.
# Usage: check_quick_start.sh README.md run.sh
set -euo pipefail
readme="$1" run="$2"
start="$(sed -n '/^## Quick start/,/^## /p' "$readme")"
mapfile -t programs < <(grep -o 'build/bin/[A-Za-z0-9_-]*' <<<"$start" | sed 's|build/bin/||' | sort -u)
[ ${#programs[@]} -gt 0 ] || { echo "FAIL: the quick start runs nothing from build/bin" >&2; exit 1; }
targets=" $(grep -o -- '--target .*' "$run" | sed 's/--target//') "
status=0
for program in "${programs[@]}"; do
  if [[ "$targets" != *" $program "* ]]; then
    echo "FAIL: the quick start runs build/bin/$program, which run.sh does not build" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "quick start: ${programs[*]} all built by run.sh"
exit $status
