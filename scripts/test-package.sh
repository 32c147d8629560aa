#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh) and checks them: lintian
# reports no error and apt would install them; the same build installed into
# a staging root (DESTDIR) gives pkg-config paths under that root and
# programs that start from it;
# the packages unpacked into a scratch root hold each file in its package,
# C programs build against them with pkg-config and CMake, and they reach a
# virtual board served by the packaged qmusb-sim through both libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
# pkg-config searches PKG_CONFIG_PATH before the staging root's LIBDIR: a
# user's setting would name another library than the one checked here.
unset PKG_CONFIG_PATH

scripts/package.sh
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="usr/lib/$multiarch"
packages="$QM_ROOT/build/packages"
work="$(mktemp -d /tmp/qmusb-package.XXXXXX)"
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime"   # an empty device directory
fail() { echo "FAIL: $*" >&2; exit 1; }

say "lintian"
lintian --fail-on error "$packages"/*.deb
# apt takes them together, every dependency found (a dry run).
apt-get install --simulate "$packages"/*.deb >/dev/null || fail "apt cannot install the packages"

# pkg_config_check ROOT: pkg-config, told the root, names the library under
# it; a C program builds against it there.
pkg_config_check() {
  local root="$1" cflags libs
  export PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/$libdir/pkgconfig"
  read -ra cflags < <(pkg-config --cflags QuillmarUsb)
  read -ra libs < <(pkg-config --libs QuillmarUsb)
  unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
  [ "${cflags[*]}" = "-I$root/usr/include" ] || fail "pkg-config --cflags: ${cflags[*]}"
  [ "${libs[*]}" = "-L$root/$libdir -lQuillmarUsb" ] || fail "pkg-config --libs: ${libs[*]}"
  grep -qx 'prefix=/usr' "$root/$libdir/pkgconfig/QuillmarUsb.pc" ||
    fail "QuillmarUsb.pc does not name prefix /usr"
  cc -Wall -Werror -o "$work/board_probe" tests/package/board_probe.c "${cflags[@]}" "${libs[@]}"
  export PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/$libdir/pkgconfig"
  read -ra cflags < <(pkg-config --cflags qmusb)
  read -ra libs < <(pkg-config --libs qmusb)
  unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
  [ "${libs[*]}" = "-L$root/$libdir -lqmusb" ] || fail "pkg-config --libs qmusb: ${libs[*]}"
  cc -Wall -Werror -o "$work/observe" examples/observe.c "${cflags[@]}" "${libs[@]}"
}

# unit_check ROOT: the bridge's user unit passes systemd-analyze verify, its
# program taken from ROOT.
unit_check() {
  local unit="$1/usr/lib/systemd/user/qmusb-usbd.service"
  grep -q '^ExecStart=/usr/bin/qmusb-usbd --wait ' "$unit" || fail "unit runs: $(grep ExecStart "$unit")"
  if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze not installed: the unit is not verified"
    return
  fi
  sed "s|^ExecStart=/usr/bin/|ExecStart=$1/usr/bin/|" "$unit" >"$work/qmusb-usbd.service"
  XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user --man=no verify "$work/qmusb-usbd.service" ||
    fail "systemd-analyze verify: qmusb-usbd.service"
}

say "staging install ($work/stage)"
DESTDIR="$work/stage" cmake --install build-package >/dev/null
pkg_config_check "$work/stage"
tests/install/run_installed.sh "$work/stage/usr/bin" "$work/stage/$libdir"
unit_check "$work/stage"

say "unpacked packages ($work/root)"
for deb in "$packages"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
while read -r package path; do
  deb="$(ls "$packages/${package}"_*.deb)"
  dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qx "./$path" || fail "$package lacks /$path"
done <<EOF_FILES
libquillmarusb1 $libdir/libQuillmarUsb.so.1
libquillmarusb1 usr/lib/udev/rules.d/70-quillmarusb.rules
libquillmarusb-dev $libdir/libQuillmarUsb.so
libquillmarusb-dev usr/include/QuillmarUsb.h
libquillmarusb-dev $libdir/pkgconfig/QuillmarUsb.pc
libquillmarusb-dev $libdir/cmake/QuillmarUsb/QuillmarUsbConfig.cmake
quillmarusb-tools usr/bin/qmusb
quillmarusb-tools usr/bin/qmusb-sim
quillmarusb-plot $libdir/qmusb/qmusb-plot.so
quillmarusb-tools usr/bin/qmusb-usbd
quillmarusb-tools usr/bin/qmusb-remote
quillmarusb-tools usr/lib/systemd/user/qmusb-usbd.service
libqmusb1 $libdir/libqmusb.so.1
libqmusb-dev $libdir/libqmusb.so
libqmusb-dev usr/include/qmusb.h
libqmusb-dev $libdir/pkgconfig/qmusb.pc
libqmusb-dev $libdir/cmake/qmusb/qmusbConfig.cmake
libqmusb-dev usr/share/man/man3/libqmusb.3.gz
python3-quillmarusb usr/lib/python3/dist-packages/quillmarusb/__init__.py
python3-quillmarusb usr/lib/python3/dist-packages/quillmarusb/pytest_plugin.py
python3-quillmarusb usr/lib/python3/dist-packages/quillmarusb-$(sed -n 's/^project(QuillmarUsb VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt).dist-info/entry_points.txt
qmusbtest usr/bin/QMUsbTest
qmusbtest usr/share/applications/QMUsbTest.desktop
qmusbtest usr/share/metainfo/org.quillmar.QMUsbTest.metainfo.xml
qmusbtest usr/share/icons/hicolor/16x16/apps/QMUsbTest.png
qmusbtest usr/share/icons/hicolor/256x256/apps/QMUsbTest.png
EOF_FILES
# Every man page source becomes a page in the package of its program, as
# docs/CMakeLists.txt installs it.
for source in docs/man/*.scd; do
  page="$(basename "$source" .scd)"
  section="${page##*.}"
  case "$page" in
    libqmusb.3) package=libqmusb-dev ;;
    *.3) package=libquillmarusb-dev ;;
    QMUsbTest.*) package=qmusbtest ;;
    *) package=quillmarusb-tools ;;
  esac
  dpkg-deb -c "$packages/${package}"_*.deb | awk '{ print $6 }' |
    grep -qx "./usr/share/man/man$section/$page.gz" || fail "$package lacks the man page $page"
done
soname="$(readelf -d "$work/root/$libdir/libQuillmarUsb.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = libQuillmarUsb.so.1 ] || fail "SONAME $soname"
soname="$(readelf -d "$work/root/$libdir/libqmusb.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = libqmusb.so.1 ] || fail "libqmusb's SONAME is $soname"
dpkg-deb -f "$packages"/libqmusb-dev_*.deb Depends | grep -q 'libqmusb1 (= ' ||
  fail "libqmusb-dev does not depend on libqmusb1"
dpkg-deb -f "$packages"/python3-quillmarusb_*.deb Depends | grep -q 'libqmusb1 (>= ' ||
  fail "python3-quillmarusb does not depend on libqmusb1"
[ "$(dpkg-deb -f "$packages"/python3-quillmarusb_*.deb Architecture)" = all ] ||
  fail "python3-quillmarusb is not Architecture: all"
dpkg-deb -f "$packages"/libqmusb1_*.deb Depends | grep -q 'libc6' ||
  fail "libqmusb1's dependencies were not computed"
for package in libquillmarusb-dev quillmarusb-tools qmusbtest; do
  dpkg-deb -f "$packages/${package}"_*.deb Depends | grep -q 'libquillmarusb1 (= ' ||
    fail "$package does not depend on libquillmarusb1"
done
# A headless image: the tools without Qt, the plot in a package of its own.
if dpkg-deb -f "$packages"/quillmarusb-tools_*.deb Depends Recommends | grep -qi 'qt6'; then
  fail "quillmarusb-tools pulls in Qt: $(dpkg-deb -f "$packages"/quillmarusb-tools_*.deb Depends Recommends)"
fi
dpkg-deb -c "$packages"/quillmarusb-tools_*.deb | grep -q 'qmusb-plot' && fail "quillmarusb-tools holds the plot module"
dpkg-deb -f "$packages"/quillmarusb-plot_*.deb Depends | grep -q 'libqt6gui6' ||
  fail "quillmarusb-plot does not depend on Qt's GUI library"
dpkg-deb -f "$packages"/libquillmarusb1_*.deb Depends | grep -q 'libc6' ||
  fail "libquillmarusb1's dependencies were not computed"
unit_check "$work/root"
pkg_config_check "$work/root"
cmake -S examples -B "$work/cmake-examples" -DCMAKE_PREFIX_PATH="$work/root/usr" >/dev/null
cmake --build "$work/cmake-examples" >/dev/null

say "packaged qmusb-sim and the library"
mkdir -m 700 "$work/xdg"
env -i XDG_RUNTIME_DIR="$work/xdg" "$work/root/usr/bin/qmusb-sim" --boards 1 --ids 7 \
  </dev/null >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do [ -S "$work/xdg/ezusb/EzUsb-0" ] && break; sleep 0.1; done
[ -S "$work/xdg/ezusb/EzUsb-0" ] || { cat "$work/sim.log" >&2; fail "qmusb-sim serves no board"; }
env -i XDG_RUNTIME_DIR="$work/xdg" LD_LIBRARY_PATH="$work/root/$libdir" "$work/board_probe" 7
env -i XDG_RUNTIME_DIR="$work/xdg" LD_LIBRARY_PATH="$work/root/$libdir" "$work/cmake-examples/list_boards" |
  grep -qx "board 0: id 7, Quillmar Quillmar-Usb" || fail "the examples built against the packages do not list the board"
for program in "$work/observe" "$work/cmake-examples/observe"; do
  env -i XDG_RUNTIME_DIR="$work/xdg" LD_LIBRARY_PATH="$work/root/$libdir" "$program" 0 |
    grep -qx "board 0: Quillmar-Usb, id 7" || fail "$program built against the packages does not read the board"
done
say "packaged qmusb without the plot package"
for deb in "$packages"/*.deb; do
  case "$deb" in */quillmarusb-plot_*) ;; *) dpkg-deb -x "$deb" "$work/headless" ;; esac
done
env -i XDG_RUNTIME_DIR="$work/xdg" LD_LIBRARY_PATH="$work/headless/$libdir" \
  "$work/headless/usr/bin/qmusb" read 0 | grep -qx 0x0000 || fail "the packaged qmusb does not read the board"
plot_refused="$(env -i XDG_RUNTIME_DIR="$work/xdg" LD_LIBRARY_PATH="$work/headless/$libdir" \
  "$work/headless/usr/bin/qmusb" record 0 --duration 100ms --plot "$work/p.png" 2>&1 || true)"
grep -q 'quillmarusb-plot' <<<"$plot_refused" || fail "qmusb without the plot module says: $plot_refused"
[ ! -e "$work/p.png" ] || fail "a refused --plot left $work/p.png"

say "packaged Python package, with Debian's interpreter"
# As installed: the package on the interpreter's path, the library beside it
# (named, as it is not in this machine's linker cache), pytest finding the
# plugin through its entry point.
python_env=(env -i HOME="$work" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/xdg"
  PYTHONPATH="$work/root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1
  QUILLMARUSB_LIBRARY="$work/root/$libdir/libqmusb.so.1" QMUSB_SIM="$work/root/usr/bin/qmusb-sim")
"${python_env[@]}" /usr/bin/python3 -c '
import quillmarusb
found = [(b.number, b.id) for b in quillmarusb.boards()]
assert found == [(0, 7)], found
assert quillmarusb.__file__.startswith(__import__("sys").argv[1]), quillmarusb.__file__
' "$work/root/" || fail "the packaged Python package does not list the board"
mkdir "$work/pytest"
cat >"$work/pytest/test_user.py" <<'EOF_PY'
def test_board(qm_board, qm_sim):
    qm_board.output = 0x0003
    assert qm_sim.status(0).output == 0x0003
EOF_PY
(cd "$work/pytest" && "${python_env[@]}" /usr/bin/python3 -m pytest -q -p no:cacheprovider test_user.py) ||
  fail "the packaged pytest plugin does not run a test"
echo "packages ok"
