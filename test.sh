#!/usr/bin/env bash
# Builds and runs every test: the native tests (also under AddressSanitizer
# with UBSan, and the library and platform tests under ThreadSanitizer), the
# descriptor fuzzer, the Windows DLL under Wine, and last the main build's
# ctest run, whose summary ends the output.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/lib.sh

packages=("${QM_BASE_PACKAGES[@]}" "${QM_GUI_PACKAGES[@]}" clang libclang-rt-14-dev binutils)
if [ -f scripts/gui-packages.txt ]; then
  while read -r p; do [ -n "$p" ] && packages+=("$p"); done < <(grep -v '^#' scripts/gui-packages.txt)
fi
need_packages "${packages[@]}"

# The Python package's tests run in the native build's ctest.
if [ -f scripts/python-packages.txt ]; then
  need_packages $(grep -v '^#' scripts/python-packages.txt)
fi

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest_args=(--output-on-failure -j "$QM_JOBS" --timeout 300)

say "AddressSanitizer + UBSan build"
configure_build build-asan -DQM_SANITIZE=address,undefined
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:suppressions=$QM_ROOT/scripts/asan.supp" \
LSAN_OPTIONS="suppressions=$QM_ROOT/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan "${ctest_args[@]}" -LE 'e2e|install'

say "ThreadSanitizer build (library and platform)"
configure_build build-tsan -DQM_SANITIZE=thread -DQM_BUILD_GUI=OFF
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$QM_ROOT/scripts/tsan.supp" \
  ctest --test-dir build-tsan "${ctest_args[@]}" -L 'boardlib|platform'

if [ -x scripts/test-fuzz.sh ]; then
  say "Descriptor fuzzer"
  scripts/test-fuzz.sh
fi

if [ -x scripts/test-windows.sh ]; then
  say "Windows DLL"
  scripts/test-windows.sh
fi

say "Native build"
configure_build build
ctest --test-dir build "${ctest_args[@]}"
