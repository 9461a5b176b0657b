#!/usr/bin/env bash
# End-to-end start-up of the staged game under a private Xvfb, with the test plug-in as the
# output device. Usage: e2e_start.sh SCENARIO STAGE_DIR TESTPLUG_SO WORK_DIR
#   play             prompt, a key opens the counting game window, ESC there ends with 0
#   bad_textures     as play, with one texture missing, one cut short and one whose header
#                    states a far larger file: they are left out and the game runs
#   escape_at_prompt ESC at the start prompt ends with 0 before the game window opens
#   missing_music    without "Hintergrund.mp3": the first load fails, a key ends with 1
#   missing_sound    without "Eierfund.mp3": load error and prompt, a key ends with 1
#   failing_plugin   the plug-in refuses to start: engine error with its text, a key ends with 1
#   missing_plugin   no output plug-in at all: engine error, a key ends with 1
#   no_display       no X display at all: the reason on standard error, status 1
# Every failure also shows its message on standard error, before the key is pressed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/xvfb_lib.sh"

scenario="$1"
stage="$2"
testplug="$3"
work="$4/$scenario"

GAME_PID=""
cleanup() {
  if [[ -n "$GAME_PID" ]]; then kill "$GAME_PID" 2>/dev/null || true; fi
  stop_xvfb
}
trap cleanup EXIT

# A private copy of the staged tree: the game with its data, the engine, the test plug-in.
rm -rf "$work"
mkdir -p "$work/stage/vadazu0.10/lib"
cp -r "$stage/wiesenfund" "$work/stage/"
cp "$stage/vadazu0.10/lib/libkla.so" "$work/stage/vadazu0.10/lib/"
if [[ "$scenario" != missing_plugin ]]; then
  cp "$testplug" "$work/stage/vadazu0.10/lib/libplug-alsa.so"
fi
data="$work/stage/wiesenfund/data"
# The build stages the game's music and textures (targets wf_music and wf_textures); the
# checks below need them, so a staged tree without them is a failure, not a reason to skip.
for name in Hintergrund.mp3 Eierfund.mp3 Finale.mp3 Tux.bmp Mauer.bmp Gras2.bmp Narzise4.bmp; do
  [[ -s "$data/$name" ]] || fail "the staged game lacks data/$name: build the targets wf_music and wf_textures"
done
if [[ "$scenario" == bad_textures ]]; then
  rm -f "$data/Tux.bmp"
  truncate -s 5000 "$data/Mauer.bmp"
  printf '\xf0\xff\xff\x7f' | dd of="$data/Gras2.bmp" bs=1 seek=2 conv=notrunc status=none
fi
if [[ "$scenario" == missing_music ]]; then rm -f "$data/Hintergrund.mp3"; fi
if [[ "$scenario" == missing_sound ]]; then rm -f "$data/Eierfund.mp3"; fi

if [[ "$scenario" == no_display ]]; then
  # Started from a terminal without X: it ends at once, saying why.
  status=0
  (cd "$work/stage/wiesenfund" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 ./wiesenfund) \
    >"$work/stdout.txt" 2>"$work/stderr.txt" || status=$?
  ((status == 1)) || fail "exit status $status without a display, expected 1"
  grep -q "^Fatal error: cannot open the intro console (no X display?)" "$work/stderr.txt" ||
    fail "no reason on standard error: $(cat "$work/stderr.txt")"
  grep -q "DISPLAY is not set" "$work/stderr.txt" ||
    fail "the reason does not say what is missing: $(cat "$work/stderr.txt")"
  echo "ok: $scenario"
  exit 0
fi

start_xvfb "$work"
dump="$work/console.txt"
export WIESENFUND_CONSOLE_DUMP="$dump"
# A garden without an egg in reach of the start (checked by a unit test).
export WIESENFUND_SEED=20260403
export KLA_TESTPLUG_MODE=realtime
if [[ "$scenario" == failing_plugin ]]; then
  # A failed start leaves the plug-in open, so the engine can report its error text.
  export KLA_TESTPLUG_FAIL=start
  export KLA_TESTPLUG_ERROR="test plug-in: no such device"
fi

(cd "$work/stage/wiesenfund" && exec ./wiesenfund) >"$work/stdout.txt" 2>"$work/stderr.txt" &
GAME_PID=$!

console_line() { sed -n "${1}p" "$dump" 2>/dev/null; }
console_has() { [[ "$(console_line "$1")" == "$2" ]]; }
expect_line() {
  local got
  got="$(console_line "$1")"
  [[ "$got" == "$2" ]] || fail "console line $1 is '$got', expected '$2'"
}
# The failure's lines stand on standard error while the game still waits for the key.
stderr_has() { grep -qxF -- "$1" "$work/stderr.txt"; }
expect_on_stderr() {
  local line
  for line in "$@"; do
    wait_for 10 stderr_has "$line" || fail "standard error lacks '$line': $(cat "$work/stderr.txt")"
  done
}
# Ends the check of a failure path: the game waits for a key, then ends with status 1.
# Keys that end the game are sent as a press alone: its window is gone before a release.
expect_key_ends_with() {
  local status=0
  kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended before a key was pressed"
  xdotool keydown --window "$console" space
  wait "$GAME_PID" || status=$?
  GAME_PID=""
  ((status == $1)) || fail "exit status $status, expected $1"
}

init="                           Init ... "
fail_prompt="Taste druecken$(printf '%53s' '')Press a key!"
start_prompt="Taste druecken!$(printf '%52s' '')Press a key!"

wait_for 20 has_window '^Wiesenfund 3D - Konsole' || fail "no console window"
console="$(window_named '^Wiesenfund 3D - Konsole')"
expect_line 1 "Wiesenfund 3D$(printf '%53s' '')Meadowfind 3D"

case "$scenario" in
play | bad_textures | escape_at_prompt)
  wait_for 30 console_has 27 "$start_prompt" ||
    fail "no start prompt; line 25: '$(console_line 25)'; stderr: $(tail -3 "$work/stderr.txt")"
  expect_line 25 "${init}123ABCDEFGHIJK ok!"
  # One line on standard error names the output that opened.
  # The test plug-in has no real-time entry point, so the engine cannot tell.
  output_line='^Tonausgabe / sound output: test capture "real-time [^"]*", 44100 Hz, stereo, 3 x 2048 frames, Echtzeit / real-time: unbekannt / unknown$'
  [[ $(grep -cE "$output_line" "$work/stderr.txt") == 1 ]] ||
    fail "standard error does not name the sound output once: $(cat "$work/stderr.txt")"
  if [[ "$scenario" == bad_textures ]]; then
    for name in Mauer Gras2; do
      grep -q "texture unusable: $name.bmp" "$work/stderr.txt" || fail "$name.bmp was not refused"
    done
  fi
  # The console has come to the front and repainted before it printed the prompt.
  has_window '^Wiesenfund$' || fail "no game window"
  screenshot "$console" "$work/console.png"
  if [[ "$scenario" == escape_at_prompt ]]; then
    status=0
    xdotool keydown --window "$console" Escape
    wait "$GAME_PID" || status=$?
    GAME_PID=""
    ((status == 0)) || fail "ESC at the prompt ended with $status"
    exit 0
  fi
  xdotool key --window "$console" space
  title='^0 gefundene Eier!    31 Resteier$'
  wait_for 20 has_window "$title" || fail "the title never counted the eggs"
  game="$(window_named "$title")"
  xprop -id "$game" WM_NAME | grep -q '= "0 gefundene Eier!    31 Resteier"' ||
    fail "WM_NAME: $(xprop -id "$game" WM_NAME)"
  xprop -id "$game" _NET_WM_NAME | grep -q '= "0 gefundene Eier!    31 Resteier"' ||
    fail "_NET_WM_NAME: $(xprop -id "$game" _NET_WM_NAME)"
  # Half the 1280 x 800 desktop at (100, 0), the pointer warped to its middle.
  geometry="$(xwininfo -id "$game")"
  for want in "Absolute upper-left X:  100" "Absolute upper-left Y:  0" "Width: 640" \
    "Height: 400"; do
    grep -q "$want" <<<"$geometry" || fail "game window: no '$want' in $geometry"
  done
  [[ "$(xdotool getmouselocation)" == "x:420 y:200 "* ]] ||
    fail "pointer at $(xdotool getmouselocation)"
  sleep 1 # a few frames, so that the screenshot shows the garden
  screenshot "$game" "$work/game.png"
  # While the game runs, the console still repaints when it comes to the front again.
  xdotool windowraise "$console"
  same_as_at_prompt() {
    screenshot "$console" "$work/console-in-game.png" &&
      [[ "$(compare -metric AE "$work/console.png" "$work/console-in-game.png" null: 2>&1)" == 0 ]]
  }
  wait_for 10 same_as_at_prompt || fail "the console did not repaint during the game"
  status=0
  xdotool keydown --window "$game" Escape
  wait "$GAME_PID" || status=$?
  GAME_PID=""
  ((status == 0)) || fail "ESC in the game ended with $status"
  ;;
missing_music | missing_sound)
  wait_for 30 console_has 26 "$fail_prompt" || fail "no prompt; line 25: '$(console_line 25)'"
  if [[ "$scenario" == missing_music ]]; then
    expect_line 25 "${init}1error: kla_Load_MP3File() !"
  else
    expect_line 25 "${init}12error: kla_Load_MP3File() !"
  fi
  expect_on_stderr "error: kla_Load_MP3File() !"
  ! has_window '^Wiesenfund$' || fail "the game window was opened"
  screenshot "$console" "$work/console.png"
  expect_key_ends_with 1
  ;;
failing_plugin | missing_plugin)
  wait_for 30 console_has 27 "$fail_prompt" || fail "no prompt; line 25: '$(console_line 25)'"
  expect_line 25 "${init}Error: kla_Init() !"
  if [[ "$scenario" == failing_plugin ]]; then
    expect_line 26 "test plug-in: no such device"
    expect_on_stderr "Error: kla_Init() !" "test plug-in: no such device"
  else
    expect_on_stderr "Error: kla_Init() !"
  fi
  screenshot "$console" "$work/console.png"
  expect_key_ends_with 1
  ;;
*)
  fail "unknown scenario $scenario"
  ;;
esac
echo "ok: $scenario"
