#!/usr/bin/env bash
# What scdoc passes on but roff then spoils, in the man page sources:
# a text line starting with "." or "'" is read as a roff request (its text
# is lost), and an indented block of several lines is filled into one
# paragraph, so an example of command lines must be a ``` block.
# Usage: check_man_sources.sh PAGE.scd...
set -euo pipefail
status=0
for source in "$@"; do
  awk -v file="$source" '
    /^```/ { fenced = !fenced; block = 0; next }
    fenced { next }
    /^[\t ]*[.'"'"']/ {
      printf "FAIL: %s:%d: starts with a roff control character, its text is lost: %s\n", file, NR, $0
      bad = 1
    }
    /^\t/ {
      block++
      if ($0 ~ /^\t\$ / ) prompt = NR
      if (block >= 2 && prompt && !told[prompt]++) {
        printf "FAIL: %s:%d: an example of several lines in an indented block renders as one paragraph; put it in a ``` block\n", file, prompt
        bad = 1
      }
      next
    }
    { block = 0; prompt = 0 }
    END { exit bad }
  ' "$source" >&2 || status=1
done
[ $status -eq 0 ] && echo "man page sources: no lost lines, examples as blocks"
exit $status
