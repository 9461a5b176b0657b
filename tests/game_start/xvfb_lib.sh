# Shared by the end-to-end scripts: a private Xvfb, polling with a time-out, clean-up.

# Starts Xvfb on a free display (it writes the number it took) and exports DISPLAY. The screen
# is 1280x800 unless XVFB_SCREEN names another (e.g. 1600x1000x24).
start_xvfb() {
  local dir="$1"
  : >"$dir/display"
  # -noreset: the short-lived xdotool and xprop clients must not make the server reset.
  Xvfb -displayfd 9 -screen 0 "${XVFB_SCREEN:-1280x800x24}" -nolisten tcp -noreset \
    9>"$dir/display" 2>"$dir/xvfb.log" &
  XVFB_PID=$!
  wait_for 20 test -s "$dir/display" || fail "Xvfb did not start: $(tail -3 "$dir/xvfb.log")"
  export DISPLAY=":$(head -1 "$dir/display")"
}

stop_xvfb() {
  if [[ -n "${XVFB_PID:-}" ]]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  fi
}

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds or time runs out.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The id of the top-level window whose WM_NAME matches the regular expression.
window_named() {
  xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1
}

# Succeeds once such a window exists.
has_window() {
  [[ -n "$(window_named "$1")" ]]
}

# Saves a screenshot of a window as PNG.
screenshot() {
  xwd -silent -id "$1" | convert xwd:- "$2"
}
