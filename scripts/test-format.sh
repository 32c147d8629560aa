#!/usr/bin/env bash
# Checks that every C and C++ source in the repository is as clang-format
# writes it with the repository's .clang-format; names the lines that differ.
# Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

need_packages clang-format git
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if clang-format --dry-run -Werror "${files[@]}"; then
  say "formatting: ${#files[@]} files as clang-format writes them"
else
  say "formatting: the files above differ from clang-format's output"
  exit 1
fi
