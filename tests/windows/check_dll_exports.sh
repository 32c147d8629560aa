#!/usr/bin/env bash
# Reads QuillmarUsb.dll's export table and import list with objdump, and the
# import library's symbols with nm, and compares them with the interface of
# the 32-bit (x86) or the 64-bit (x64) DLL.
#   check_dll_exports.sh x86|x64 OBJDUMP NM DLL IMPORT_LIBRARY
set -euo pipefail

arch=$1 objdump=$2 nm=$3 dll=$4 implib=$5

# x86: 17 stdcall functions decorated, 2 cdecl ones plain.
x86_exports=(
  QuillmarUsb_Initiate
  QuillmarUsb_OpenDevice
  _QuillmarUsb_Find@0
  _QuillmarUsb_Open@4
  _QuillmarUsb_Close@4
  _QuillmarUsb_CloseAll@0
  _QuillmarUsb_ReadInfo@4
  _QuillmarUsb_ReadInput@4
  _QuillmarUsb_ReadOutput@4
  _QuillmarUsb_ReadOutputEnable@4
  _QuillmarUsb_WriteOutput@8
  _QuillmarUsb_WriteOutputEnable@8
  _QuillmarUsb_ClearIntrStatus@4
  _QuillmarUsb_WriteIntrEnable@8
  _QuillmarUsb_WriteIntrMask@8
  _QuillmarUsb_WaitForIntr@8
  _QuillmarUsb_GetVendor@8
  _QuillmarUsb_GetDevice@8
  _QuillmarUsb_GetVersion@8
)
# x64: one calling convention, all 19 plain.
x64_exports=(
  QuillmarUsb_Initiate
  QuillmarUsb_OpenDevice
  QuillmarUsb_Find
  QuillmarUsb_Open
  QuillmarUsb_Close
  QuillmarUsb_CloseAll
  QuillmarUsb_ReadInfo
  QuillmarUsb_ReadInput
  QuillmarUsb_ReadOutput
  QuillmarUsb_ReadOutputEnable
  QuillmarUsb_WriteOutput
  QuillmarUsb_WriteOutputEnable
  QuillmarUsb_ClearIntrStatus
  QuillmarUsb_WriteIntrEnable
  QuillmarUsb_WriteIntrMask
  QuillmarUsb_WaitForIntr
  QuillmarUsb_GetVendor
  QuillmarUsb_GetDevice
  QuillmarUsb_GetVersion
)
case $arch in
  x86) expected_exports=("${x86_exports[@]}") format=pei-i386 ;;
  x64) expected_exports=("${x64_exports[@]}") format=pei-x86-64 ;;
  *) echo "usage: $0 x86|x64 OBJDUMP NM DLL IMPORT_LIBRARY" >&2; exit 2 ;;
esac
# Windows' own DLLs; anything else (libstdc++-6, libgcc_s, libwinpthread)
# would not be on a user's machine.
allowed_imports=(kernel32.dll msvcrt.dll user32.dll)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Lines of the first list that the second lacks, both given as text.
missing_from() { comm -23 <(sort -u <<<"$1") <(sort -u <<<"$2"); }

dump=$("$objdump" -p "$dll")
expected=$(printf '%s\n' "${expected_exports[@]}")

grep -q "file format $format\$" <<<"$dump" ||
  fail "not a $format DLL: $(grep -m1 'file format' <<<"$dump")"

# Named exports, from the "[Ordinal/Name Pointer] Table" section.
exported=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                on && /^[[:space:]]*$/ {exit}
                on {print $NF}' <<<"$dump")
while read -r name; do [ -n "$name" ] && fail "export missing: $name"; done \
  < <(missing_from "$expected" "$exported")
while read -r name; do [ -n "$name" ] && fail "unexpected export: $name"; done \
  < <(missing_from "$exported" "$expected")

# The loader finds a name by binary search: the table must be in byte order.
[ "$exported" = "$(LC_ALL=C sort <<<"$exported")" ] ||
  fail "export name table is not sorted; lookups by name would miss some exports"

# Every address entry must be one of the named ones: no ordinal-only export.
address_count=$(awk '/^Export Address Table -- Ordinal Base/ {on = 1; next}
                     on && /^[[:space:]]*$/ {exit}
                     on && /\[ *[0-9]+\]/ {n++}
                     END {print n + 0}' <<<"$dump")
[ "$address_count" -eq "${#expected_exports[@]}" ] ||
  fail "export address table has $address_count entries, expected ${#expected_exports[@]}"

dll_name=$(awk '$1 == "Name" && NF == 3 {print $3; exit}' <<<"$dump")
[ "$dll_name" = "QuillmarUsb.dll" ] || fail "export directory names the DLL '$dll_name'"

# Imported DLLs.
while read -r lib; do
  [ -z "$lib" ] && continue
  lower=${lib,,}
  ok=0
  for allowed in "${allowed_imports[@]}"; do [ "$lower" = "$allowed" ] && ok=1; done
  [ "$ok" -eq 1 ] || fail "imports from a non-system DLL: $lib"
done < <(awk '/DLL Name:/ {print $3}' <<<"$dump")

# The import library: one __imp_ slot per export, named as a caller compiled
# against QuillmarUsb.h references it. On x86 the stdcall names already carry
# their underscore and the cdecl names get the C one; x64 C symbols have none.
expected_slots=$(for name in "${expected_exports[@]}"; do
  case $arch:$name in x86:_* | x64:*) echo "__imp_$name" ;; *) echo "__imp__$name" ;; esac
done)
slots=$("$nm" "$implib" | awk '$2 == "I" && $3 ~ /^__imp_/ {print $3}')
while read -r name; do [ -n "$name" ] && fail "import library lacks $name"; done \
  < <(missing_from "$expected_slots" "$slots")
while read -r name; do [ -n "$name" ] && fail "import library has extra $name"; done \
  < <(missing_from "$slots" "$expected_slots")

if [ "$failures" -ne 0 ]; then
  echo "$dll: $failures problem(s)"
  exit 1
fi
echo "$dll: exactly the ${#expected_exports[@]} exports, system DLL imports only, import library matches"
