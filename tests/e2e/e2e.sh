#!/usr/bin/env bash
# End-to-end runs of the real QMUsbTest under Xvfb against a qmusb-sim
# process, driven by xdotool.
# usage: e2e.sh BIN_DIR SCREENSHOT_DIR SCENARIO
set -euo pipefail
E2E_BIN="$(cd "$1" && pwd)"
E2E_SHOTS="$2"
scenario="$3"
. "$(dirname "$0")/e2e_lib.sh"

MAIN="Quillmar-Usb Test"  # the main dialog's caption, 351 x 136 dialog units
BOX="QMUsbTest"           # every message box's caption: the program's name

out_box() { echo $((56 + 13 * $1)) 32 8 12; }
in_box() { echo $((56 + 13 * $1)) 49 8 12; }
EXIT_BUTTON="297 114 47 14"
MASK_FIELD="56 106 37 14"
MASK_WRITE="98 106 47 14"
INTR_ENABLE="180 106 49 14"
WAIT_INTR="231 106 47 14"

start_main() {
  e2e_start_app
  local w
  w="$(e2e_window "$MAIN")"
  e2e_geometry "$w" 351 136
}

expect_status_zero() {
  e2e_wait_exit 20
  [ "$E2E_STATUS" -eq 0 ] || e2e_fail "exit status $E2E_STATUS"
}

# expect_last_writes WHAT LINE1 LINE2 LINE3: the last three packets board 0
# received, in order.
expect_last_writes() {
  local what="$1"; shift
  grep -E "write pipe 0:" "$E2E_DIR/sim.log" | tail -n 3 | sed -E 's/^[0-9:.]+ //' >"$E2E_DIR/last"
  printf 'board 0: write pipe 0: %s\n' "$@" >"$E2E_DIR/expected"
  diff "$E2E_DIR/expected" "$E2E_DIR/last" >&2 || e2e_fail "$what"
}

# One loopback board: a click on output box 3 reaches the board, and input
# indicator 3 follows it on screen; box 4 and indicator 4 stay as they were.
loopback() {
  e2e_sim --boards 1 --ids 7
  start_main
  e2e_wait 10 "the first output ticks" e2e_sim_saw "write pipe 0: output 0x0000 enable 0xFFFF"
  e2e_shot "$E2E_WIN" main-dialog-start
  # shellcheck disable=SC2046
  e2e_click $(out_box 3)
  e2e_wait 10 "output 0x0008 at the board" e2e_sim_saw "write pipe 0: output 0x0008 enable 0xFFFF"
  e2e_wait 10 "the input read back" e2e_sim_saw "read pipe 1: id 0x07 input 0x0008"
  before="$E2E_DIR/before.png" after="$E2E_DIR/after.png"
  e2e_crop "$E2E_SHOTS/main-dialog-start.png" $(in_box 3) "$before"
  indicator_follows() {
    import -window "$E2E_WIN" "$E2E_DIR/now.png" &&
      e2e_crop "$E2E_DIR/now.png" $(in_box 3) "$after" && ! e2e_same "$before" "$after"
  }
  e2e_wait 10 "input indicator 3 to show the line" indicator_follows
  e2e_shot "$E2E_WIN" main-dialog-line-3
  e2e_crop "$E2E_SHOTS/main-dialog-start.png" $(in_box 4) "$E2E_DIR/four-before.png"
  e2e_crop "$E2E_SHOTS/main-dialog-line-3.png" $(in_box 4) "$E2E_DIR/four-after.png"
  e2e_same "$E2E_DIR/four-before.png" "$E2E_DIR/four-after.png" || e2e_fail "indicator 4 changed"

  # A click again clears the line, and the indicator looks as at the start.
  e2e_click $(out_box 3)
  cleared() {
    import -window "$E2E_WIN" "$E2E_DIR/now.png" &&
      e2e_crop "$E2E_DIR/now.png" $(in_box 3) "$after" && e2e_same "$before" "$after"
  }
  e2e_wait 10 "input indicator 3 to clear" cleared
  e2e_click $EXIT_BUTTON
  expect_status_zero
}

# Exit: status 0; the board saw output 0 (enabled) and then output-enable 0.
exit_button() {
  e2e_sim --boards 1
  start_main
  e2e_click $(out_box 0)
  e2e_wait 10 "output 0x0001 at the board" e2e_sim_saw "output 0x0001 enable 0xFFFF"
  e2e_click $EXIT_BUTTON
  expect_status_zero
  e2e_wait 5 "the close's packets" e2e_sim_saw "output 0x0000 enable 0x0000"
  # The last three writes: Exit's zero output, then Close's disable and clear.
  expect_last_writes "Exit's packets" "output 0x0000 enable 0xFFFF" \
    "output 0x0000 enable 0x0000" "output 0x0000 enable 0x0000"
}

# Esc: status 0, no zero write by the dialog; the board is closed (outputs
# disabled, then cleared) only as the process ends.
escape_key() {
  e2e_sim --boards 1
  start_main
  e2e_click $(out_box 5)
  e2e_wait 10 "output 0x0020 at the board" e2e_sim_saw "output 0x0020 enable 0xFFFF"
  e2e_key Escape
  expect_status_zero
  e2e_wait 5 "the unload's close" e2e_sim_saw "output 0x0000 enable 0x0000"
  expect_last_writes "the close at process end" "output 0x0020 enable 0xFFFF" \
    "output 0x0020 enable 0x0000" "output 0x0000 enable 0x0000"
}

# No board: "Cannot Open Device!", dismissed with its OK; status 0.
no_board() {
  e2e_sim --boards 1
  sim_command unplug 0
  e2e_wait 5 "the board unplugged" e2e_sim_saw "board 0: unplugged"
  e2e_start_app
  box="$(e2e_window "$BOX")"
  e2e_shot "$box" cannot-open-device
  e2e_no_window "$MAIN" || e2e_fail "the main dialog came up"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key --clearmodifiers Return
  expect_status_zero
}

# Two boards: the selection dialog offers both; Cancel ends with status 0
# and the main dialog never comes up.
two_boards() {
  e2e_sim --boards 2 --ids 3,200
  e2e_start_app
  e2e_geometry "$(e2e_window "Config Dialog")" 108 151
  e2e_shot "$E2E_WIN" selection-dialog
  e2e_click 59 130 42 14
  expect_status_zero
  # The selection opened each board for its ID and then closed every slot.
  for n in 0 1; do
    e2e_sim_saw "board $n: read pipe 1: id 0x$([ $n -eq 0 ] && echo 03 || echo C8)" ||
      e2e_fail "board $n's ID was not read"
    grep -E "board $n: write pipe 0:" "$E2E_DIR/sim.log" | tail -n 1 | grep -q "enable 0x0000" ||
      e2e_fail "board $n was left enabled"
  done
}

# A masked line at 1: the worker's box shows "Interrupt Input : 0001" while
# the dialog goes on (its output ticks keep reaching the board).
worker_box() {
  e2e_sim --boards 1
  start_main
  e2e_click $(out_box 0)
  e2e_wait 10 "input line 0 at 1" e2e_sim_saw "input 0x0001"
  e2e_click $MASK_FIELD
  xdotool type --delay 20 0001
  e2e_click $MASK_WRITE
  e2e_click $INTR_ENABLE
  e2e_click $WAIT_INTR
  box="$(e2e_window "$BOX")"
  e2e_shot "$box" interrupt-box
  import -window root "$E2E_SHOTS/interrupt-box-over-main-dialog.png"
  ticks="$(grep -c "write pipe 0:" "$E2E_DIR/sim.log")"
  more_ticks() { [ "$(grep -c "write pipe 0:" "$E2E_DIR/sim.log")" -ge $((ticks + 5)) ]; }
  e2e_wait 10 "output ticks while the box is up" more_ticks
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key --clearmodifiers Return
  e2e_wait 5 "the box to close" e2e_no_window "$BOX"
  e2e_click $EXIT_BUTTON
  expect_status_zero
}

e2e_setup
case "$scenario" in
  loopback | exit_button | escape_key | no_board | two_boards | worker_box) "$scenario" ;;
  *) e2e_fail "no scenario $scenario" ;;
esac
echo "PASS: $scenario"
