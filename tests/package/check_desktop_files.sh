#!/usr/bin/env bash
# check_desktop_files.sh SOURCE_DIR: the desktop entry and the AppStream
# metadata validate, name each other and the icon, and every icon is a PNG
# of the size its folder says.
set -euo pipefail
src="$1"
desktop="$src/testapp/res/QMUsbTest.desktop"
metainfo="$src/packaging/appstream/org.quillmar.QMUsbTest.metainfo.xml"
fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo"
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" ||
  fail "the metadata does not launch $(basename "$desktop")"
icon="$(sed -n 's/^Icon=//p' "$desktop")"

for size in 16 32 48 64 128 256; do
  png="$src/packaging/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || fail "no ${size} px icon: $png"
  # The PNG signature, then IHDR's width and height as 32-bit big-endian.
  hex="$(od -An -tx1 -N24 "$png" | tr -d ' \n')"
  signature="${hex:0:16}" width="${hex:32:8}" height="${hex:40:8}"
  [ "$signature" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  [ $((16#$width)) -eq "$size" ] && [ $((16#$height)) -eq "$size" ] ||
    fail "$png is $((16#$width)) x $((16#$height)), not $size x $size"
done
echo "desktop entry, metadata and icons ok"
