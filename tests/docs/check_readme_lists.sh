#!/usr/bin/env bash
# The README's lists keep up with the tree: its install paragraph names every
# man page of docs/man, and its package table's quillmarusb-tools row every
# program under tools/.
# Usage: check_readme_lists.sh README.md SOURCE_DIR
set -euo pipefail
readme="$1" source="$2"
status=0
install="$(sed -n '/^## Install/,/^## /p' "$readme")"
for page in "$source"/docs/man/*.scd; do
  name="$(basename "$page" .scd)"
  cited="${name%.*}(${name##*.})"
  if ! tr '\n' ' ' <<<"$install" | grep -qF "\`$cited\`"; then
    echo "FAIL: the README's Install section does not name the man page $cited" >&2
    status=1
  fi
done
row="$(grep '^| `quillmarusb-tools` |' "$readme" || true)"
[ -n "$row" ] || { echo "FAIL: the README's package table has no quillmarusb-tools row" >&2; exit 1; }
for program in "$source"/tools/*/; do
  program="$(basename "$program")"
  if ! grep -qF "\`$program\`" <<<"$row"; then
    echo "FAIL: the README's quillmarusb-tools row does not name $program" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "README lists: every man page and every program named"
exit $status
