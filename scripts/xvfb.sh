# start_xvfb DIR SIZE: starts Xvfb on a free display number (SIZE as
# 1024x768), its number and log in DIR; sets XVFB_PID at once, and once the
# display is there exports DISPLAY and QT_QPA_PLATFORM=xcb. Fails with Xvfb's
# log when it ends or no display comes within 10 s. The caller stops it.
# Source, do not run.
start_xvfb() {
  local dir="$1" size="$2"
  Xvfb -displayfd 9 -screen 0 "${size}x24" -nolisten tcp 9>"$dir/display" 2>"$dir/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$dir/display")"
  export QT_QPA_PLATFORM=xcb
}
