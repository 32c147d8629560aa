#!/usr/bin/env bash
# Checks the formatting of our sources, then builds and runs every test: the
# native tests (also under AddressSanitizer with UBSan, and the libraries and
# platform tests under ThreadSanitizer), the descriptor fuzzer, the Windows
# DLL under Wine, the Debian packages, and last the main build's ctest run
# (the documentation and example checks included), whose summary ends the
# output.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/lib.sh
. scripts/sshd.sh

mapfile -t listed < <(package_list scripts/gui-packages.txt scripts/e2e-packages.txt \
  scripts/python-packages.txt scripts/remote-packages.txt)
need_packages "${QM_BASE_PACKAGES[@]}" "${QM_GUI_PACKAGES[@]}" "${QM_PACKAGE_PACKAGES[@]}" clang libclang-rt-14-dev binutils \
  doxygen scdoc groff-base \
  clang-format python3 "${listed[@]}"
need_sshd_runtime

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest_args=(--output-on-failure -j "$QM_JOBS" --timeout 300)

say "Formatting (clang-format)"
scripts/test-format.sh

say "AddressSanitizer + UBSan build"
configure_build build-asan -DQM_SANITIZE=address,undefined
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:suppressions=$QM_ROOT/scripts/asan.supp" \
LSAN_OPTIONS="suppressions=$QM_ROOT/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan "${ctest_args[@]}" -LE 'e2e|install'

say "ThreadSanitizer build (libraries and platform)"
configure_build build-tsan -DQM_SANITIZE=thread -DQM_BUILD_GUI=OFF
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$QM_ROOT/scripts/tsan.supp" \
  ctest --test-dir build-tsan "${ctest_args[@]}" -L 'boardlib|libqmusb|platform'

say "Descriptor fuzzer"
scripts/test-fuzz.sh

say "Windows DLL"
scripts/test-windows.sh

say "Debian packages"
scripts/test-package.sh

say "Native build"
configure_build build
ctest --test-dir build "${ctest_args[@]}"
