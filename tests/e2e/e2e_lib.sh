# Helpers for the end-to-end runs: a private runtime directory, a qmusb-sim
# process, an Xvfb display, the real QMUsbTest, and xdotool to drive it.
# Source, do not run. Every wait is bounded; a run that hangs fails.

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/sim.sh"

e2e_fail() {
  echo "FAIL: $*" >&2
  e2e_dump
  exit 1
}

e2e_dump() {
  for f in "$E2E_DIR"/sim.log "$E2E_DIR"/app.log "$E2E_DIR"/xvfb.log; do
    [ -s "$f" ] || continue
    echo "--- $(basename "$f") (last lines)" >&2
    tail -n 20 "$f" >&2
  done
}

# Runs at exit, also after a failure: nothing in it may end the script early.
e2e_cleanup() {
  set +e
  [ -n "${E2E_APP:-}" ] && kill "$E2E_APP" 2>/dev/null
  [ -n "${E2E_XVFB:-}" ] && kill "$E2E_XVFB" 2>/dev/null
  wait "$E2E_XVFB" 2>/dev/null
  sim_cleanup
  wait 2>/dev/null
}

# e2e_setup: the runtime directory and the display.
e2e_setup() {
  sim_runtime_dir qmusb-e2e
  E2E_DIR="$SIM_DIR"
  trap e2e_cleanup EXIT
  trap 'exit 1' TERM INT
  local started=0
  start_xvfb "$E2E_DIR" 1024x768 || started=$?
  E2E_XVFB="$XVFB_PID"
  [ "$started" -eq 0 ] || e2e_fail "Xvfb did not start"
  mkdir -p "$E2E_SHOTS"
  e2e_watchdog
}

# A script killed outright (a test time-out) runs no trap: a watcher then
# ends the processes it started, listed in E2E_DIR/pids.
e2e_watchdog() {
  local script=$$
  echo "$E2E_XVFB" >>"$E2E_DIR/pids"
  (
    trap '' TERM
    while kill -0 "$script" 2>/dev/null; do sleep 1; done
    [ -f "$E2E_DIR/pids" ] && xargs -r kill -9 <"$E2E_DIR/pids" 2>/dev/null
    rm -rf "$E2E_DIR"
  ) </dev/null >/dev/null 2>&1 &
  disown
}

# e2e_wait SECONDS WHAT COMMAND...: runs COMMAND until it succeeds.
e2e_wait() {
  local limit=$(($1 * 10)) what="$2"
  shift 2
  for _ in $(seq "$limit"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  e2e_fail "timed out waiting for $what"
}

# e2e_sim ARGS...: qmusb-sim serving boards (sim_command for its prompt).
e2e_sim() {
  local started=0
  sim_start "$E2E_BIN" "$@" || started=$?
  echo "$SIM_PID" >>"$E2E_DIR/pids"
  [ "$started" -eq 0 ] || e2e_fail "qmusb-sim did not serve"
}

# e2e_sim_saw EXTENDED-REGEX: the simulator printed a matching line.
e2e_sim_saw() {
  grep -Eq "$1" "$E2E_DIR/sim.log"
}

e2e_start_app() {
  "$E2E_BIN/QMUsbTest" >"$E2E_DIR/app.log" 2>&1 &
  E2E_APP=$!
  echo "$E2E_APP" >>"$E2E_DIR/pids"
}

# e2e_window TITLE: the id of the visible window with exactly that title.
e2e_window() {
  local id
  id="$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)"
  [ -n "$id" ] || e2e_fail "no window \"$1\""
  echo "$id"
}

# e2e_no_window TITLE: no visible window has that title.
e2e_no_window() {
  ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1
}

# e2e_geometry WINDOW DU_WIDTH DU_HEIGHT: sets the scale from dialog units
# to the window's pixels (no window manager: the window is its client area).
e2e_geometry() {
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  E2E_WIN="$1" E2E_W="$WIDTH" E2E_H="$HEIGHT" E2E_DU_W="$2" E2E_DU_H="$3"
}

# e2e_click X Y W H: a click at the centre of a control's rectangle, given
# in dialog units as the template gives it.
e2e_click() {
  xdotool mousemove --window "$E2E_WIN" $((($1 * 2 + $3) * E2E_W / (2 * E2E_DU_W))) \
    $((($2 * 2 + $4) * E2E_H / (2 * E2E_DU_H))) click 1
}

e2e_key() {
  xdotool windowfocus --sync "$E2E_WIN" 2>/dev/null || true
  xdotool key --clearmodifiers "$@"
}

# e2e_shot WINDOW NAME: saves the window as NAME.png under the screenshots folder.
e2e_shot() {
  import -window "$1" "$E2E_SHOTS/$2.png" || e2e_fail "screenshot $2"
  echo "screenshot: $E2E_SHOTS/$2.png"
}

# e2e_crop IMAGE X Y W H OUT: the control's rectangle (dialog units) of a
# window screenshot.
e2e_crop() {
  convert "$1" -crop "$(($4 * E2E_W / E2E_DU_W))x$(($5 * E2E_H / E2E_DU_H))+$(($2 * E2E_W / E2E_DU_W))+$(($3 * E2E_H / E2E_DU_H))" +repage "$6"
}

# e2e_same A B: the two images have the same pixels.
e2e_same() {
  [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = "0" ]
}

# e2e_wait_exit SECONDS: waits for the program to end; its exit status is
# then in E2E_STATUS.
e2e_wait_exit() {
  local limit=$(($1 * 10))
  for _ in $(seq "$limit"); do
    if ! kill -0 "$E2E_APP" 2>/dev/null; then
      E2E_STATUS=0
      wait "$E2E_APP" || E2E_STATUS=$?
      sed -i "/^$E2E_APP\$/d" "$E2E_DIR/pids"  # reaped: its id may be reused
      E2E_APP=""
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "QMUsbTest did not end within $1 s"
}
