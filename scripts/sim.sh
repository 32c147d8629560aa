# qmusb-sim in a private runtime directory, for run-testapp.sh and the
# end-to-end runs. Source, do not run. Every wait is bounded.

# sim_runtime_dir NAME: makes a private runtime directory /tmp/NAME.XXXXXX
# (mode 700), exports XDG_RUNTIME_DIR to it and sets SIM_DIR. The caller
# removes it (sim_cleanup).
sim_runtime_dir() {
  SIM_DIR="$(mktemp -d "/tmp/$1.XXXXXX")"
  chmod 700 "$SIM_DIR"
  export XDG_RUNTIME_DIR="$SIM_DIR"
}

# sim_start BIN_DIR ARGS...: starts BIN_DIR/qmusb-sim ARGS in SIM_DIR, its
# standard input a fifo that this shell holds open on fd 8 (sim_command), its
# output in SIM_DIR/sim.log; sets SIM_PID. Returns once it serves (board 0's
# socket is there and it has printed every board), or fails with its log
# after 10 s or when it ends.
sim_start() {
  local bin="$1"
  shift
  mkfifo "$SIM_DIR/sim-in"
  "$bin/qmusb-sim" "$@" <"$SIM_DIR/sim-in" >"$SIM_DIR/sim.log" 2>&1 &
  SIM_PID=$!
  exec 8>"$SIM_DIR/sim-in"
  for _ in $(seq 100); do
    if [ -S "$SIM_DIR/ezusb/EzUsb-0" ] && grep -q "type help for commands" "$SIM_DIR/sim.log"; then
      return 0
    fi
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "qmusb-sim did not start serving:" >&2
  cat "$SIM_DIR/sim.log" >&2
  return 1
}

# sim_command TEXT...: one line to the simulator's prompt.
sim_command() {
  echo "$*" >&8
}

# sim_stop: quit through the prompt; killed when it is still there after 5 s.
# Never fails, so it can run in an exit trap.
sim_stop() {
  [ -n "${SIM_PID:-}" ] || return 0
  echo quit >&8 2>/dev/null || true
  exec 8>&- || true
  for _ in $(seq 50); do kill -0 "$SIM_PID" 2>/dev/null || break; sleep 0.1; done
  kill "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=""
}

# sim_cleanup: sim_stop, then the runtime directory goes.
sim_cleanup() {
  sim_stop
  [ -n "${SIM_DIR:-}" ] && rm -rf "$SIM_DIR"
  return 0
}
