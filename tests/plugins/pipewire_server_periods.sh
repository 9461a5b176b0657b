#!/usr/bin/env bash
# The sound-server plug-in through pipewire-pulse with small device buffers: the engine plays a
# 1 kHz tone at 48 kHz with the case's period and number of buffers into a private PipeWire
# stack (pipewire with a null sink, wireplumber, pipewire-pulse); the sink is recorded and the
# tone must be whole, without a drop-out. (A stream that waits too long for the server's
# requests plays in bursts of one period between tens of milliseconds of silence here.)
#
#   pipewire_server_periods.sh <frames>x<buffers> <staged lib folder> <test program folder>
#
# The stack runs under a private D-Bus session with private runtime and configuration folders,
# beside any other sound server.
set -euo pipefail

if [[ -z "${WF_PIPEWIRE_SESSION:-}" ]]; then
  export WF_PIPEWIRE_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

period=$1
lib_dir=$2
bin_dir=$3
frames=${period%x*}
buffers=${period#*x}
rate=48000
channels=2
frequency=1000
tone_seconds=3.0

source "$(dirname "${BASH_SOURCE[0]}")/../support/loud_skip.sh"
for program in pipewire wireplumber pipewire-pulse pw-record pw-cli pactl sox; do
  command -v "$program" >/dev/null ||
    wf_skip "plugins_pipewire_server_$period" "$program is not installed; run scripts/setup.sh"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-pipewire-periods.XXXXXX")
record_pid=""
watch_pid=""

# stop_pid; await and the stack's start and stop.
source "$(dirname "${BASH_SOURCE[0]}")/process_helpers.sh"
source "$(dirname "${BASH_SOURCE[0]}")/pipewire_stack.sh"

cleanup() {
  local status=$?
  if ((status != 0)) && [[ -s "$work/pulse.log" ]]; then
    echo "--- end of pipewire-pulse's log:" >&2
    tail -n 15 "$work/pulse.log" >&2
  fi
  echo "recordings taken again after a stall: $retries"
  stop_pid "$record_pid"
  stop_pid "$watch_pid"
  stop_pulse
  stop_pipewire
  rm -rf "$work"
}
trap cleanup EXIT

# Where allowed, the player runs ahead of the rest of a busy machine, and the servers and the
# recorder at a real-time priority (the recorder's below the servers'): with buffers this small
# a server or a recorder that a busy machine holds back leaves a gap that is not the
# plug-in's, and a recorder that falls behind drops data.
boost=()
record_boost=()
server_boost=()
if [[ $(id -u) -eq 0 ]]; then
  boost=(nice -n -10) record_boost=(chrt -f 10) server_boost=(chrt -f 20)
fi
# Taking a flawed recording again only after a stall of the machine.
source "$(dirname "${BASH_SOURCE[0]}")/stall_retry.sh"

private_pipewire_home
start_pipewire "${server_boost[@]}"
start_pulse "${server_boost[@]}"

# ALSA and OSS fail, so the engine opens the sound-server plug-in.
player=(env KLA_ALSA_DEVICE=no-such-device KLA_OSS_DEVICE="$work/no-such-dsp"
  "$bin_dir/engine_tone" "$lib_dir/" tone $frequency $tone_seconds $rate "$frames" "$buffers")

while true; do
  rm -f "$work/capture.wav"
  "${record_boost[@]}" pw-record --target capture -P '{ stream.capture.sink = true }' --rate $rate \
    --channels $channels --format s16 "$work/capture.wav" &
  record_pid=$!
  start_watch
  await 10 sh -c "timeout 2 pw-cli ls Node | grep -q pw-record" ||
    { echo "pw-record did not show up in PipeWire" >&2; exit 1; }
  played=0
  timeout 30 "${boost[@]}" "${player[@]}" >"$work/program.out" 2>&1 || played=$?
  cat "$work/program.out"
  grep -q "plug=\"Sound server\".*rate=$rate .*frames=$frames buffers=$buffers" \
    "$work/program.out" || {
    echo "the engine did not open the sound-server plug-in with $period frames at $rate Hz" >&2
    exit 1
  }
  sleep 0.5
  kill -INT "$record_pid"
  wait "$record_pid" || true
  record_pid=""
  stop_watch
  sox "$work/capture.wav" -t raw "$work/capture.raw"
  status=0
  "$bin_dir/tone_check" "$work/capture.raw" $rate $channels $frequency $tone_seconds ||
    status=$?
  # The recording tells what went wrong also when the engine's own checks failed.
  ((played == 0)) || { echo "FAILED: the engine's tone program failed ($played)" >&2; exit 1; }
  ((status == 0)) && break
  ((status == 1)) && retry_after_stall && continue
  exit 1
done
echo "server-$period: passed"
