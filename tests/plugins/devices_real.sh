#!/usr/bin/env bash
# The output devices against a private sound server with two null sinks, "first" (the default)
# and "second", recorded from their monitors.
#
#   devices_real.sh <case> <staged lib folder> <test program folder>
#
# Cases:
#   list          both sinks with their descriptions, ALSA's "null" and "default" are listed; a
#                 third sink loaded meanwhile shows up in the next list, and the event counter
#                 rises on its load and on its unload.
#   follow-server, follow-alsa-pulse
#                 a tone opened on the default ("server:default", "alsa:pulse") moves to the
#                 second sink within 1 s of the default changing to it.
#   named-stays   a tone opened on "server:first" stays there when the default changes.
#   move          KLA_SET_DEVICE moves a playing chirp from the first sink to the second: the
#                 chirp goes on where it was (no restart), less at most one device buffer.
set -euo pipefail

case_name=$1
lib_dir=$2
bin_dir=$3
here=$(dirname "${BASH_SOURCE[0]}")
rate=44100
# How soon the output must follow a changed default.
follow_within=1.0
# A new stream on a local server starts within this, recordings' 10 ms blocks included.
startup_allowance=0.2

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-devices.XXXXXX")
server_pid=""
program_pid=""
first_pid=""
second_pid=""
awake_pids=()

source "$here/process_helpers.sh"
source "$here/pulse_server.sh"

cleanup() {
  local status=$?
  if ((status != 0)) && [[ -s "$work/server.log" ]]; then
    echo "--- end of the sound server's log:" >&2
    tail -n 20 "$work/server.log" >&2
  fi
  if ((status != 0)) && [[ -s "$work/program.out" ]]; then
    echo "--- the program said:" >&2
    cat "$work/program.out" >&2
  fi
  stop_pid "$program_pid"
  stop_pid "$first_pid"
  stop_pid "$second_pid"
  for pid in "${awake_pids[@]}"; do stop_pid "$pid"; done
  stop_pid "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT

private_pulse_home

start_server() {
  start_pulse_server <<PA || return 1
load-module module-null-sink sink_name=first rate=$rate channels=2 sink_properties=device.description=First-null-sink
load-module module-null-sink sink_name=second rate=$rate channels=2 sink_properties=device.description=Second-null-sink
set-default-sink first
PA
  keep_sinks_awake
}

recorders() { timeout 2 pactl list short source-outputs 2>/dev/null | wc -l; }

# A null sink renders in blocks as long as the longest latency its clients allow; recorders at
# low latency on both monitors for the whole test keep every recording in step with the clock.
keep_sinks_awake() {
  local sink
  for sink in first second; do
    parecord --device=$sink.monitor --raw --format=s16le --rate=$rate --channels=2 \
      --latency-msec=20 /dev/null &
    awake_pids+=($!)
  done
  for _ in $(seq 1 50); do
    (($(recorders) >= 2)) && return 0
    sleep 0.1
  done
  echo "the recorders did not start" >&2
  return 1
}

# Records both sinks' monitors into first.raw and second.raw; returns once both streams exist.
start_recording() {
  local before
  before=$(recorders)
  parecord --device=first.monitor --raw --format=s16le --rate=$rate --channels=2 \
    --latency-msec=20 "$work/first.raw" &
  first_pid=$!
  parecord --device=second.monitor --raw --format=s16le --rate=$rate --channels=2 \
    --latency-msec=20 "$work/second.raw" &
  second_pid=$!
  for _ in $(seq 1 50); do
    if (($(recorders) >= before + 2)); then
      return 0
    fi
    sleep 0.1
  done
  echo "the recorders did not start" >&2
  return 1
}

stop_recording() {
  stop_pid "$first_pid"
  stop_pid "$second_pid"
  first_pid=""
  second_pid=""
  first_span=$("$here/recording_span.py" "$work/first.raw" $rate)
  second_span=$("$here/recording_span.py" "$work/second.raw" $rate)
  echo "first sink:  $first_span"
  echo "second sink: $second_span"
}

# The value of a key=value word in a line.
field() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }

start_program() {
  rm -f "$work/commands" "$work/program.out"
  mkfifo "$work/commands"
  "$bin_dir/device_probe" "$lib_dir/" "$@" <"$work/commands" >"$work/program.out" 2>&1 &
  program_pid=$!
  exec 3>"$work/commands"
}

end_program() {
  echo end >&3
  await_line "^exit" 15
  exec 3>&-
  wait "$program_pid"
  program_pid=""
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

expect_listed() {
  grep -qxF "device $1" <(cut -f1 "$2") || fail "\"$1\" is not listed"
}

list_devices() {
  start_server
  start_program events
  await_line "^state" 15
  for name in server:first server:second alsa:null alsa:default server:default; do
    expect_listed "$name" "$work/program.out"
  done
  grep -qP "^device server:first\tFirst-null-sink$" "$work/program.out" ||
    fail "the first sink's description is not listed"
  grep -qP "^device server:second\tSecond-null-sink$" "$work/program.out" ||
    fail "the second sink's description is not listed"
  ! grep -q "server:third" "$work/program.out" || fail "a sink is listed before it exists"
  local module
  module=$(pactl load-module module-null-sink sink_name=third \
    sink_properties=device.description=Third-null-sink)
  echo await-rise >&3
  await_line "^rose" 15
  await_line "^devices" 15 2
  grep -qP "^device server:third\tThird-null-sink$" "$work/program.out" ||
    fail "the sink loaded later is not in the next list"
  pactl unload-module "$module"
  echo await-rise >&3
  await_line "^rose" 15 2
  await_line "^devices" 15 3
  # After the unload, the last list has no third sink.
  if tac "$work/program.out" | sed -n '/^devices/q;p' | grep -q "server:third"; then
    fail "the unloaded sink is still listed"
  fi
  end_program
  cat "$work/program.out"
}

# Records both monitors for a second and reads where the tone was.
# Three seconds on both sinks. The recorder loses what it still holds when it is stopped (on an
# idle machine the null sink hands the monitors their blocks late, up to about a second), so a
# recording is longer than what is judged of it: its first second.
record_second() {
  start_recording
  sleep 3
  stop_recording
}

# A tone opened on the given device; the default changes to the second sink. Before the change
# the tone must be on the first sink alone; in a recording that starts follow_within seconds
# after the change it must be where expect says, "second" (it followed) or "first" (it stayed),
# and nothing of it on the other sink.
default_changes() {
  local device=$1 expect=$2 other
  start_server
  start_program tone "$device" 440
  await_line "^playing" 15
  record_second
  [[ $(field "$first_span" sounding) != 0 && $(field "$second_span" sounding) == 0 ]] ||
    fail "before the change the tone was not on the first sink alone"
  pactl set-default-sink second
  sleep "$follow_within"
  record_second
  end_program
  cat "$work/program.out"
  [[ $expect == second ]] && other=first || other=second
  local expected_span=${expect}_span other_span=${other}_span
  awk -v s="$(field "${!expected_span}" sounding)" -v o="$(field "${!expected_span}" onset)" \
    'BEGIN { exit !(s >= 0.95 && o <= 0.02) }' ||
    fail "$follow_within s after the default changed the tone was not on the $expect sink" \
      "throughout"
  [[ $(field "${!other_span}" sounding) == 0 ]] ||
    fail "$follow_within s after the default changed the tone was on the $other sink"
  awk -v h="$(field "${!expected_span}" hz_onset)" 'BEGIN { exit !(h > 430 && h < 450) }' ||
    fail "not the tone"
}

move_output() {
  start_server
  start_recording
  start_program move server:first server:second
  await_line "^refused" 20
  sleep 1
  end_program
  stop_recording
  cat "$work/program.out"
  local moved at buffer
  moved=$(grep "^moved" "$work/program.out")
  buffer=$(field "$moved" buffer)
  [[ $(field "$moved" device) == '"second"' ]] || fail "the output is not on the second sink"
  [[ $(field "$second_span" sounding) != 0 ]] || fail "the chirp never reached the second sink"
  # The chirp rises by 100 Hz a second from 300 Hz: its pitch at the end of the first sink's
  # recording and at the start of the second's says how much of it was skipped (each window
  # lies 35 ms inside the sound). A restart would start again at 300 Hz.
  local skipped
  skipped=$(awk -v a="$(field "$first_span" hz_end)" -v b="$(field "$second_span" hz_onset)" \
    'BEGIN { printf "%.3f", (b - a) / 100 - 0.070 }')
  echo "chirp skipped over the move: $skipped s (device buffer $buffer s)"
  awk -v s="$skipped" -v b="$buffer" 'BEGIN { exit !(s >= -0.03 && s <= b + 0.03) }' ||
    fail "the chirp did not go on from where it was on the first sink"
  # The recordings run in step (see keep_sinks_awake): the silence between the chirp's end on
  # the first sink and its start on the second is the gap the move left. Allowed: the device
  # buffer and the server's start-up of a stream (startup_allowance).
  local gap
  gap=$(awk -v e="$(field "$first_span" end)" -v o="$(field "$second_span" onset)" \
    'BEGIN { printf "%.3f", o - e }')
  echo "silence between the sinks over the move: $gap s"
  awk -v g="$gap" -v b="$buffer" -v a="$startup_allowance" 'BEGIN { exit !(g <= b + a) }' ||
    fail "the move left a gap of $gap s"
  grep -q '^refused "sound server: .*No such entity" running=1 device="second"' \
    "$work/program.out" || fail "a missing sink did not leave the output where it was"
}

case "$case_name" in
  list) list_devices ;;
  follow-server) default_changes server:default second ;;
  follow-alsa-pulse) default_changes alsa:pulse second ;;
  named-stays) default_changes server:first first ;;
  move) move_output ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "passed: $case_name"
