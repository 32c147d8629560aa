#!/usr/bin/env bash
# check_options.sh PROGRAM PAGE.scd VERSION [COMMAND...]: the long options that
# PROGRAM --help (and PROGRAM COMMAND --help for each COMMAND) prints and the
# ones its man page names are the same set, and --version prints VERSION.
# The page's EXAMPLES section is left out: it may run other programs.
set -euo pipefail
program="$1"; page="$2"; version="$3"; shift 3
name="$(basename "$program")"
work="$(mktemp -d /tmp/qmusb-options.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# --help must work without a display or a board.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$work"

# --help and --version are checked by running them, whether --help lists
# them or not.
options() {
  grep -oE -- '(^|[^-[:alnum:]])--[a-z][a-z0-9-]*' | sed 's/^[^-]*//' |
    grep -vxE -- '--(help|version)' | sort -u || true
}

{
  "$program" --help
  for command in "$@"; do "$program" "$command" --help; done
} >"$work/help" 2>"$work/help.err" || {
  echo "$name --help failed:" >&2; cat "$work/help.err" >&2; exit 1; }
options <"$work/help" >"$work/from-help"
awk '/^# /{skip = ($0 ~ /^# EXAMPLES/)} !skip' "$page" | options >"$work/from-page"

status=0
if ! diff -u --label "$name --help" --label "$(basename "$page")" \
  "$work/from-help" "$work/from-page" >"$work/diff"; then
  echo "$name: --help and the man page name different options (- only in --help, + only in the page):"
  tail -n +3 "$work/diff" | grep '^[-+]'
  status=1
fi
if ! "$program" --version >"$work/version" 2>&1 || ! grep -qF -- "$version" "$work/version"; then
  echo "$name --version does not print $version:"
  cat "$work/version"
  status=1
fi
[ "$status" -eq 0 ] &&
  echo "$name: --help and the page agree on $(wc -l <"$work/from-help") options besides --help and --version; version $version"
exit "$status"
