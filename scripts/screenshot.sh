#!/usr/bin/env bash
# Takes a screenshot of the game as a player sees it: the staged game of a build runs under a
# private Xvfb (Mesa's llvmpipe draws), with a fixed garden and sound on ALSA's null device;
# xdotool starts the hunt, walks a few steps and turns, and the game window is saved as PNG.
# Usage: scripts/screenshot.sh [BUILD_DIR] [OUT.png]   (defaults: build/, BUILD_DIR/screenshot.png)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
out="$(realpath -m "${2:-$build/screenshot.png}")"
source "$root/tests/game_start/xvfb_lib.sh"

game_dir="$build/stage/wiesenfund"
[[ -x "$game_dir/wiesenfund" ]] || fail "no staged game in $game_dir: build first (scripts/build.sh)"
work="$(mktemp -d /tmp/wiesenfund-screenshot.XXXXXX)"
GAME_PID=""
cleanup() {
  if [[ -n "$GAME_PID" ]]; then kill "$GAME_PID" 2>/dev/null || true; fi
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

XVFB_SCREEN=1600x1000x24 start_xvfb "$work"
(cd "$game_dir" && KLA_ALSA_DEVICE=null WIESENFUND_SEED="${WIESENFUND_SEED:-20260403}" \
  WIESENFUND_CONSOLE_DUMP="$work/console.txt" TMPDIR="$work" ./wiesenfund \
  >"$work/stdout.txt" 2>"$work/stderr.txt") &
GAME_PID=$!
wait_for 30 has_window '^Wiesenfund 3D - Konsole' ||
  fail "no console window: $(tail -3 "$work/stderr.txt")"
wait_for 60 grep -q "Press a key!" "$work/console.txt" ||
  fail "no start prompt: $(tail -3 "$work/stderr.txt")"
xdotool key --window "$(window_named '^Wiesenfund 3D - Konsole')" space 2>/dev/null
title='gefundene Eier!'
wait_for 60 has_window "$title" || fail "the game window did not open"
game="$(window_named "$title")"
# A few steps into the garden and a little to the left: held keys, so they take real time.
xdotool keydown --window "$game" space 2>/dev/null
sleep 1.2
xdotool keyup --window "$game" space keydown --window "$game" Left 2>/dev/null
sleep 0.4
xdotool keyup --window "$game" Left 2>/dev/null
sleep 0.5 # let a few frames settle after the last movement
mkdir -p "$(dirname "$out")"
screenshot "$game" "$out"
xdotool keydown --window "$game" Escape 2>/dev/null
wait "$GAME_PID" || true
GAME_PID=""
echo "screenshot: $out ($(identify -format '%wx%h' "$out"))"
