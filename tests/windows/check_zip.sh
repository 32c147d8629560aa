#!/usr/bin/env bash
# Checks the zip for Windows users (scripts/package-windows.sh): exactly its
# seven files; the header and licence as in the tree; each DLL's export
# table, imports and import library as check_dll_exports.sh wants them; and a
# C program built against the zip's header and each import library, run
# under Wine of its width beside the zip's DLL, gets the documented results
# with no board.
#   check_zip.sh ZIP WIN32_PREFIX WIN64_PREFIX   (Wine prefixes to run in)
set -euo pipefail

zip=$1 prefix32=$2 prefix64=$3
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d /tmp/qmusb-windows-zip.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected="LICENSE
QuillmarUsb.h
README.txt
x64/QuillmarUsb.dll
x64/libQuillmarUsb.dll.a
x86/QuillmarUsb.dll
x86/libQuillmarUsb.dll.a"
listed=$(unzip -Z1 "$zip" | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "the zip holds:
$listed
expected:
$expected"

unzip -q "$zip" -d "$work/zip"
cmp -s "$work/zip/QuillmarUsb.h" "$root/boardlib/include/QuillmarUsb.h" || fail "QuillmarUsb.h differs from the tree's"
cmp -s "$work/zip/LICENSE" "$root/LICENSE" || fail "LICENSE differs from the tree's"

# Debian's wine64 package puts its loader beside the 32-bit one, off PATH.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
for target in x86:i686:win32:wine:"$prefix32" x64:x86_64:win64:"$wine64":"$prefix64"; do
  IFS=: read -r folder triple winearch wine prefix <<<"$target"
  dir="$work/zip/$folder"
  "$here/check_dll_exports.sh" "$folder" "$triple-w64-mingw32-objdump" "$triple-w64-mingw32-nm" \
    "$dir/QuillmarUsb.dll" "$dir/libQuillmarUsb.dll.a"
  "$triple-w64-mingw32-gcc-posix" -std=c99 -Wall -Wextra -Werror -static-libgcc -o "$dir/c_caller.exe" \
    "$here/c_caller.c" -I"$work/zip" -L"$dir" -lQuillmarUsb
  echo "$folder: C program against the zip's header and import library, under $(basename "$wine")"
  QM_WINE=$wine QM_WINEARCH=$winearch "$here/run_under_wine.sh" "$prefix" "$dir/c_caller.exe"
done
echo "$zip: the seven files, both DLLs checked"
