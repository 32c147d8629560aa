#!/usr/bin/env bash
# check_user_unit.sh BUILD_DIR IDS: the bridge's user unit, installed with
# the tools component into a scratch prefix, runs the program installed
# beside it with --wait and a --device for each configured id, and passes
# systemd-analyze verify (skipped, status 77, without systemd).
set -euo pipefail
build="$1"; ids="$2"
work="$(mktemp -d /tmp/qmusb-unit.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --component tools --prefix "$work/prefix" >/dev/null
unit="$work/prefix/lib/systemd/user/qmusb-usbd.service"
[ -f "$unit" ] || fail "tools installs no qmusb-usbd.service"
[ -x "$work/prefix/bin/qmusb-usbd" ] || fail "tools installs no qmusb-usbd"
grep -qx "ExecStart=$work/prefix/bin/qmusb-usbd --wait \$QMUSB_USBD_OPTIONS" "$unit" ||
  fail "unit runs: $(grep ExecStart "$unit")"
options=""
for id in ${ids//,/ }; do options+="${options:+ }--device ${id,,}"; done
grep -qx "Environment=\"QMUSB_USBD_OPTIONS=$options\"" "$unit" ||
  fail "unit's default options: $(grep '^Environment=' "$unit"), expected $options"
grep -qx 'EnvironmentFile=-%E/qmusb-usbd.conf' "$unit" || fail "unit reads no config file"
grep -qx 'Restart=on-failure' "$unit" || fail "unit does not restart on failure"

if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze not installed: the unit is not verified"
  exit 77
fi
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user --man=no verify "$unit"
echo "user unit ok"
