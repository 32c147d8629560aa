#!/usr/bin/env bash
# Builds the Debian packages into build/packages/: a build for /usr with
# Debian's multiarch library folder and build flags in build-package/ (no
# tests), then CPack, one package per install component. Arguments go to the
# configure step, e.g. scripts/package.sh -DQM_USB_IDS=04b4:1004,04b4:1005
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

need_packages "${QM_BASE_PACKAGES[@]}" "${QM_GUI_PACKAGES[@]}" "${QM_PACKAGE_PACKAGES[@]}"

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
# Debian's hardening flags, all of them; CMake reads no CPPFLAGS, so they go
# with the rest.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS

build="build-package"
say "package build ($build, /usr, lib/$multiarch)"
# --fresh: settings given to an earlier run do not stay in the packages.
cmake --fresh -S "$QM_ROOT" -B "$QM_ROOT/$build" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
  -DQM_BUILD_TESTS=OFF -DQM_BUILD_GUI=ON -DQM_DEBIAN_DOCS=ON "$@" >/dev/null
cmake --build "$QM_ROOT/$build" -j "$QM_JOBS"

say "Debian packages"
rm -f "$QM_ROOT/$build"/packages/*.deb
(cd "$QM_ROOT/$build" && cpack -G DEB >/dev/null)
mkdir -p "$QM_ROOT/build/packages"
rm -f "$QM_ROOT"/build/packages/*.deb
cp "$QM_ROOT/$build"/packages/*.deb "$QM_ROOT/build/packages/"
ls -1 "$QM_ROOT"/build/packages/*.deb
