#!/usr/bin/env bash
# The GUI part of the main job: serves one loopback board with qmusb-sim in a
# private runtime directory and runs QMUsbTest against it; the server stops
# when the program ends. Without a display the program runs under Xvfb: a
# screenshot goes to BUILD_DIR/QMUsbTest.png and the program is closed with
# its Exit button.
set -euo pipefail
build="$(cd "${1:?usage: run-testapp.sh BUILD_DIR}" && pwd)"
say() { printf '== %s\n' "$*"; }
. "$(dirname "$0")/xvfb.sh"
. "$(dirname "$0")/sim.sh"

sim_runtime_dir qmusb-gui
runtime="$SIM_DIR"
xvfb=""
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  sim_cleanup
}
trap cleanup EXIT
sim_start "$build/bin" --boards 1 --ids 7

if [ -n "${DISPLAY:-}" ]; then
  say "running QMUsbTest against one virtual board (ID 7); Exit ends it"
  status=0
  "$build/bin/QMUsbTest" || status=$?
  say "QMUsbTest ended with status $status"
  exit "$status"
fi

say "no display: running QMUsbTest under Xvfb"
started=0
start_xvfb "$runtime" 1024x768 || started=$?
xvfb="$XVFB_PID"
[ "$started" -eq 0 ] || exit 1

"$build/bin/QMUsbTest" >"$runtime/app.log" 2>&1 &
app=$!
window=""
for _ in $(seq 100); do
  window="$(xdotool search --onlyvisible --name '^Quillmar-Usb Test$' 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "QMUsbTest showed no main dialog:" >&2
  cat "$runtime/app.log" >&2
  exit 1
fi
sleep 1  # a few timer ticks, so the panel shows the board's state
import -window "$window" "$build/QMUsbTest.png"
say "screenshot of the main dialog saved to $build/QMUsbTest.png"

# A click on Exit (297, 114, 47 x 14 in the template's 351 x 136 dialog
# units): zero output, board closed.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH * 320 / 351)) $((HEIGHT * 121 / 136)) click 1
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
  say "QMUsbTest did not end by Exit; stopping it"
  kill "$app"
fi
status=0
wait "$app" || status=$?
app=""
say "QMUsbTest ended with status $status"
say "what the virtual board received (last lines)"
tail -n 5 "$runtime/sim.log"
exit "$status"
