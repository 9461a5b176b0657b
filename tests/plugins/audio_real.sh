#!/usr/bin/env bash
# Plays test tones through the output plug-ins into a private sound server with a null sink,
# records the sink's monitor and checks the recording.
#
#   audio_real.sh <case> <staged lib folder> <test program folder>
#
# Cases: alsa-pulse, oss-pulsedsp, arts (each plug-in driven directly: tone and life cycle
# through a private server); engine-default, engine-fallback (the same through the engine,
# which opens ALSA's "default" device, or falls back to the sound-server plug-in);
# no-server (ALSA "null" paced by the clock, the server and OSS plug-ins standing aside,
# and the engine failing cleanly without any device); frozen-alsa, frozen-oss, frozen-arts
# (the server held with SIGSTOP while the engine plays through ALSA's "pulse" device, the
# server's OSS wrapper or the sound-server plug-in: stop and exit return promptly);
# frozen-init (the server frozen before the engine starts: KLA_INIT gives up in bounded time);
# reconnect-alsa, reconnect-oss, reconnect-arts (the same three paths; the server is killed
# while the engine plays, started again, and the tone must be back within 2 s;
# WF_KEEP_CAPTURE=<prefix> keeps a copy of each recording, numbered by outage).
#
# report-alsa, report-arts (ALSA's "pulse" device and the sound-server plug-in): the engine
# plays with the buffers asked for and stalls its mixer three times for longer than the device
# buffer; KLA_GET_UNDERRUNS must rise by one for each stall (at most twice that, for underruns
# of a busy machine), and KLA_GET_LATENCY must agree with the server's latency of the stream
# (pactl: buffer and sink latency) and lie between the device buffer less one period and the
# device buffer plus the server's own latency.
# drop-alsa: ALSA's "pulse" device runs dry four times while the engine keeps its pace (a
# preloaded shim drops what the device holds and reports an underrun): each time the count
# rises by one, and the gap in the recording is shorter than half the device buffer, as the
# device is filled again at once rather than at the clock's pace.
#
# Not a test but a measurement: measure-alsa, measure-oss, measure-arts play the MP3 file named
# by WF_MUSIC in an endless loop, kill the server, start it again a second later and report
# with sox how long the music was interrupted.
set -euo pipefail

case_name=$1
lib_dir=$2
bin_dir=$3
rate=44100
channels=2
tone_seconds=2.0
settle_seconds=2.5

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-audio.XXXXXX")
server_pid=""
record_pid=""
awake_pid=""
program_pid=""
watch_pid=""

# stop_pid, await_line, pulsedsp_library; the private server's start.
source "$(dirname "${BASH_SOURCE[0]}")/process_helpers.sh"
source "$(dirname "${BASH_SOURCE[0]}")/pulse_server.sh"

cleanup() {
  local status=$?
  echo "recordings taken again after a stall: $retries"
  if ((status != 0)) && [[ -s "$work/server.log" ]]; then
    echo "--- end of the sound server's log:" >&2
    tail -n 30 "$work/server.log" >&2
  fi
  stop_pid "$program_pid"
  stop_pid "$record_pid"
  stop_pid "$watch_pid"
  stop_pid "$awake_pid"
  # A server held for a test is let go before it is asked to end.
  [[ -z "$server_pid" ]] || kill -CONT "$server_pid" 2>/dev/null || true
  stop_pid "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT

private_pulse_home

# Where allowed, the recorders and players run ahead of the rest of a busy machine (the server
# raises its own priority), so that other work does not starve them into gaps.
boost=()
if [[ $(id -u) -eq 0 ]]; then boost=(nice -n -10); fi
# Taking a flawed recording again only after a stall of the machine.
source "$(dirname "${BASH_SOURCE[0]}")/stall_retry.sh"

start_server() {
  start_pulse_server <<PA
load-module module-null-sink sink_name=capture rate=$rate channels=$channels
set-default-sink capture
PA
}

record_monitor() {
  "${boost[@]}" parecord --device=capture.monitor --raw --format=s16le --rate=$rate --channels=$channels \
    --latency-msec=20 "$1" &
}

# Starts the capture, and a second recorder that keeps the null sink at low latency after the
# capture has ended; waits until both streams exist and lets server and recorders settle.
start_recording() {
  stop_pid "$awake_pid"
  rm -f "$work/capture.raw"
  record_monitor "$work/capture.raw"
  record_pid=$!
  start_watch
  record_monitor /dev/null
  awake_pid=$!
  for _ in $(seq 1 50); do
    if (($(timeout 2 pactl list short source-outputs 2>/dev/null | wc -l) >= 2)); then break; fi
    sleep 0.1
  done
  sleep "$settle_seconds"
}

finish_recording() {
  sleep 0.5
  stop_pid "$record_pid"
  record_pid=""
  stop_watch
}

# Records while the given command plays the tone, then checks the recording. A machine that is
# busy with other work can starve the server or the players for longer than the device buffer
# and leave a gap; only then (see retry_after_stall) is the recording taken again.
record_tone() {
  local frequency=$1 status
  shift
  while true; do
    start_recording
    timeout 30 "${boost[@]}" "$@"
    finish_recording
    status=0
    "$bin_dir/tone_check" "$work/capture.raw" $rate $channels "$frequency" "$tone_seconds" ||
      status=$?
    ((status == 0)) && return 0
    ((status == 1)) && retry_after_stall && continue
    return 1
  done
}

# Plays one tone through a plug-in and checks the recording. Extra words (environment
# assignments) are passed to env.
tone_through() {
  local plugin=$1 frequency=$2
  shift 2
  record_tone "$frequency" env "$@" "$bin_dir/plug_host" "$lib_dir/$plugin" tone "$frequency" \
    "$tone_seconds"
}

# The same through the engine, with the plug-ins it finds in the staged folder.
engine_tone() {
  local frequency=$1
  shift
  record_tone "$frequency" env "$@" "$bin_dir/engine_tone" "$lib_dir/" tone "$frequency" \
    "$tone_seconds"
}

engine_lifecycle() {
  timeout 60 env "$@" "$bin_dir/engine_tone" "$lib_dir/" lifecycle
}

lifecycle_through() {
  local plugin=$1
  shift
  timeout 60 env "$@" "$bin_dir/plug_host" "$lib_dir/$plugin" lifecycle
}

# The environment that makes the engine open the given path to the server: ALSA's "pulse"
# device, the server's OSS wrapper (ALSA failing), or the sound-server plug-in (ALSA and OSS
# failing). Sets path_env and path_plug (the plug-in name the engine must report).
choose_path() {
  case "$1" in
    alsa) path_env=(KLA_ALSA_DEVICE=pulse) path_plug=ALSA ;;
    oss)
      path_env=(KLA_ALSA_DEVICE=no-such-device LD_PRELOAD="$(pulsedsp_library)")
      path_plug=OSS
      ;;
    arts)
      path_env=(KLA_ALSA_DEVICE=no-such-device KLA_OSS_DEVICE="$work/no-such-dsp")
      path_plug="Sound server"
      ;;
  esac
}

# Runs engine_tone in the given mode in the background, its standard input a FIFO held open on
# descriptor 3 and its output in program.out.
start_program() {
  rm -f "$work/commands" "$work/program.out"
  mkfifo "$work/commands"
  env "${path_env[@]}" "$bin_dir/engine_tone" "$lib_dir/" "$@" <"$work/commands" \
    >"$work/program.out" 2>&1 &
  program_pid=$!
  exec 3>"$work/commands"
}

# Waits up to the given seconds for the program to end; fails when it does not end or fails.
await_program() {
  local seconds=$1 status=0
  for _ in $(seq 1 $((seconds * 10))); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program_pid" 2>/dev/null; then
    echo "the program did not end within $seconds s:" >&2
    cat "$work/program.out" >&2
    return 1
  fi
  wait "$program_pid" || status=$?
  program_pid=""
  exec 3>&-
  cat "$work/program.out"
  return "$status"
}

# The server freezes (SIGSTOP) while the engine plays; the engine's stop, start and exit and
# the end of the program must not wait for it, and once it goes on no thread may be left.
frozen_server() {
  choose_path "$1"
  start_server
  start_program frozen
  await_line "^playing" 15
  grep -q "plug=\"$path_plug\"" "$work/program.out" || {
    echo "the engine did not open the $path_plug plug-in" >&2
    cat "$work/program.out" >&2
    return 1
  }
  kill -STOP "$server_pid"
  echo frozen >&3
  await_line "^exited" 20
  kill -CONT "$server_pid"
  echo resumed >&3
  await_program 20
}

# Ends the server at once, as a crash would.
kill_server() {
  kill -KILL "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# The server is killed while the engine plays a tone, started again a second later, and the
# sink's monitor is recorded from the moment it answers: the tone must be back within 2 s and
# last. The engine's own checks of the outages are in engine_tone's reconnect mode.
reconnect_server() {
  local frequency=880 record_seconds=5 back_within=2.0 outages=0 status
  choose_path "$1"
  start_server
  start_program reconnect "$frequency"
  await_line "^playing" 15
  grep -q "plug=\"$path_plug\"" "$work/program.out" || {
    echo "the engine did not open the $path_plug plug-in" >&2
    cat "$work/program.out" >&2
    return 1
  }
  # Back in time but with a gap or a wrong pitch: as in record_tone, a busy machine may have
  # starved the server or the player. Only then is it tried again, and from the server's end
  # once more, so that every recording checked holds a recovery.
  while true; do
    kill_server
    echo killed >&3
    outages=$((outages + 1))
    await_line "^outage-checked" 15 "$outages"
    start_server
    rm -f "$work/capture.raw"
    record_monitor "$work/capture.raw"
    record_pid=$!
    start_watch
    sleep "$record_seconds"
    stop_pid "$record_pid"
    record_pid=""
    stop_watch
    [[ -z "${WF_KEEP_CAPTURE:-}" ]] || cp "$work/capture.raw" "$WF_KEEP_CAPTURE.$outages"
    status=0
    "$bin_dir/tone_check" "$work/capture.raw" $rate $channels "$frequency" resumes \
      "$back_within" || status=$?
    ((status == 1)) && retry_after_stall && continue
    break
  done
  kill_server
  echo "killed for good" >&3
  await_program 20
  # Any other status fails too: 3 (no tone, or back too late) and 2 (no capture to check).
  ((status == 0)) || { echo "the tone after the restart did not pass its check" >&2; exit 1; }
}

now_seconds() { date +%s.%N; }

# The server's latency of the one playing stream in seconds: what it holds of it and the sink's
# own delay.
server_latency() {
  timeout 5 pactl list sink-inputs | awk '
    /Buffer Latency:/ { buffer = $3 } /Sink Latency:/ { sink = $3 }
    END { if (buffer == "") exit 1; printf "%.4f\n", (buffer + sink) / 1e6 }'
}

# Drops what ALSA's "pulse" device holds, four times, while the engine plays (see the top).
drop_case() {
  local frames=2048 buffers=4 drops=4 before after longest half
  choose_path alsa
  start_server
  rm -f "$work/commands" "$work/program.out"
  mkfifo "$work/commands"
  env "${path_env[@]}" LD_PRELOAD="$bin_dir/libfailing_pcm_shim.so" WF_DROP_FLAG="$work/drop" \
    "$bin_dir/engine_report" "$lib_dir/" $frames $buffers 0 <"$work/commands" \
    >"$work/program.out" 2>&1 &
  program_pid=$!
  exec 3>"$work/commands"
  await_line "^underruns" 60
  start_recording
  for _ in $(seq 1 $drops); do
    touch "$work/drop"
    for _ in $(seq 1 100); do
      [[ -e "$work/drop" ]] || break
      sleep 0.05
    done
    [[ ! -e "$work/drop" ]] || { echo "FAILED: the engine stopped writing" >&2; return 1; }
    sleep 0.7
  done
  finish_recording
  echo done >&3
  await_program 20
  before=$(sed -nE 's/^underruns before=([0-9]+).*/\1/p' "$work/program.out")
  after=$(sed -nE 's/^underruns at the end=([0-9]+).*/\1/p' "$work/program.out")
  "$(dirname "${BASH_SOURCE[0]}")/tone_gaps.py" "$work/capture.raw" $rate $channels \
    >"$work/gaps.out"
  cat "$work/gaps.out"
  if ((after - before < drops || after - before > 2 * drops)); then
    echo "FAILED: the device ran dry $drops times, but the underrun count rose from $before to" \
      "$after" >&2
    return 1
  fi
  longest=$(sed -nE 's/^gaps [0-9]+ longest ([0-9.]+).*/\1/p' "$work/gaps.out")
  half=$(awk -v f=$frames -v b=$buffers -v r=$rate 'BEGIN { printf "%.3f", f * b / r / 2 }')
  awk -v l="$longest" -v h="$half" 'BEGIN { exit !(l < h) }' || {
    echo "FAILED: a device that ran dry stayed silent for $longest s; half its buffer is $half s" >&2
    return 1
  }
}

report_case() {
  local frames=2048 buffers=4 stalls=3 server engine buffer period before after
  choose_path "$1"
  start_server
  rm -f "$work/commands" "$work/program.out"
  mkfifo "$work/commands"
  env "${path_env[@]}" "$bin_dir/engine_report" "$lib_dir/" $frames $buffers $stalls \
    <"$work/commands" >"$work/program.out" 2>&1 &
  program_pid=$!
  exec 3>"$work/commands"
  await_line "^underruns" 60
  await_line "^latency" 5 6
  server=$(server_latency)
  echo done >&3
  await_program 20
  grep -q "plug=\"$path_plug\"" "$work/program.out" || {
    echo "the engine did not open the $path_plug plug-in" >&2
    return 1
  }
  read -r before after < <(sed -nE 's/^underruns before=(-?[0-9]+) after=(-?[0-9]+).*/\1 \2/p' \
    "$work/program.out")
  if ((after - before < stalls || after - before > 2 * stalls)); then
    echo "FAILED: $stalls stalls of the mixer, but the underrun count rose from $before to" \
      "$after" >&2
    return 1
  fi
  # The readings just before and after the server's.
  engine=$(grep '^latency=' "$work/program.out" | tail -n 2 |
    awk -F'[= ]' '{ sum += $2 } END { printf "%.4f", sum / NR }')
  buffer=$(grep '^latency=' "$work/program.out" | tail -n 1 | sed -E 's/.*buffer=//')
  period=$(awk -v b="$buffer" -v n="$(sed -nE 's/^plug.* buffers=([0-9]+).*/\1/p' \
    "$work/program.out")" 'BEGIN { printf "%.4f", b / n }')
  echo "latency: engine $engine s, server $server s, device buffer $buffer s, period $period s"
  # Both see the stream's queue, which swings by a period as it is filled and played.
  awk -v e="$engine" -v s="$server" -v p="$period" 'BEGIN { d = e - s; if (d < 0) d = -d
    exit !(d <= 2 * p + 0.01) }' || {
    echo "FAILED: KLA_GET_LATENCY says $engine s, the server $server s" >&2
    return 1
  }
  awk -v e="$engine" -v s="$server" -v b="$buffer" -v p="$period" \
    'BEGIN { exit !(e >= b - p && e <= b + s + p) }' || {
    echo "FAILED: KLA_GET_LATENCY says $engine s for a device buffer of $buffer s" >&2
    return 1
  }
}

measure_interruption() {
  local music=${WF_MUSIC:?WF_MUSIC names the MP3 file to play}
  choose_path "$1"
  start_server
  # The engine writes its temporary file into the current folder.
  cd "$work"
  start_program music "$music"
  cd - >/dev/null
  await_line "^playing" 30
  sleep 3
  local killed up recording
  killed=$(now_seconds)
  kill_server
  sleep 1
  start_server
  up=$(now_seconds)
  rm -f "$work/capture.raw"
  record_monitor "$work/capture.raw"
  record_pid=$!
  recording=$(now_seconds)
  sleep 6
  stop_pid "$record_pid"
  record_pid=""
  echo end >&3
  await_program 20
  sox -t raw -r $rate -e signed -b 16 -c $channels "$work/capture.raw" "$work/capture.wav"
  local total rest
  total=$(soxi -D "$work/capture.wav")
  # What is left after the leading silence (below -40 dB) is cut away.
  sox "$work/capture.wav" "$work/sounding.wav" silence 1 0.01 -40d
  rest=$(soxi -D "$work/sounding.wav")
  sox "$work/sounding.wav" -n stat 2>&1 | grep -E "RMS +amplitude|Maximum amplitude"
  awk -v k="$killed" -v u="$up" -v r="$recording" -v t="$total" -v s="$rest" 'BEGIN {
    onset = t - s
    printf "server away %.3f s; music back %.3f s after the server answered; interrupted %.3f s\n",
      u - k, r - u + onset, r + onset - k }'
}

case "$case_name" in
  alsa-pulse)
    start_server
    tone_through libplug-alsa.so 1000 KLA_ALSA_DEVICE=pulse
    lifecycle_through libplug-alsa.so KLA_ALSA_DEVICE=pulse
    timeout 30 env KLA_ALSA_DEVICE=pulse "$bin_dir/plug_host" "$lib_dir/libplug-alsa.so" underrun
    ;;
  oss-pulsedsp)
    start_server
    dsp=$(pulsedsp_library)
    tone_through libplug-dsp.so 660 LD_PRELOAD="$dsp"
    lifecycle_through libplug-dsp.so LD_PRELOAD="$dsp"
    timeout 30 env LD_PRELOAD="$dsp" "$bin_dir/plug_host" "$lib_dir/libplug-dsp.so" underrun
    ;;
  arts)
    start_server
    tone_through libplug-arts.so 440
    lifecycle_through libplug-arts.so
    timeout 30 "$bin_dir/plug_host" "$lib_dir/libplug-arts.so" underrun
    ;;
  engine-default)
    # ALSA's "default" device reaches the running sound server, as on a desktop.
    start_server
    engine_tone 880
    engine_lifecycle
    ;;
  engine-fallback)
    # ALSA cannot open its device and there is no OSS device: the engine goes on to the
    # sound-server plug-in.
    start_server
    engine_tone 550 KLA_ALSA_DEVICE=no-such-device KLA_OSS_DEVICE="$work/no-such-dsp"
    engine_lifecycle KLA_ALSA_DEVICE=no-such-device KLA_OSS_DEVICE="$work/no-such-dsp"
    ;;
  no-server)
    # Nothing answers at PULSE_SERVER and there is no OSS device: those plug-ins stand aside
    # at once, while ALSA's "null" device, which takes everything at once, is paced by the
    # clock.
    timeout 10 "$bin_dir/plug_host" "$lib_dir/libplug-arts.so" isany 0
    timeout 10 env KLA_OSS_DEVICE="$work/no-such-dsp" \
      "$bin_dir/plug_host" "$lib_dir/libplug-dsp.so" isany 0
    # A plain file at the OSS device path is no device, and is not written to.
    echo "keep me" >"$work/plain-file"
    timeout 10 env KLA_OSS_DEVICE="$work/plain-file" \
      "$bin_dir/plug_host" "$lib_dir/libplug-dsp.so" isany 0
    if timeout 10 env KLA_OSS_DEVICE="$work/plain-file" \
      "$bin_dir/plug_host" "$lib_dir/libplug-dsp.so" tone 440 0.5 2>&1; then
      echo "the OSS plug-in played into a plain file" >&2
      exit 1
    fi
    [[ "$(cat "$work/plain-file")" == "keep me" ]]
    timeout 30 env KLA_ALSA_DEVICE=null \
      "$bin_dir/plug_host" "$lib_dir/libplug-alsa.so" tone 440 "$tone_seconds"
    timeout 30 env KLA_ALSA_DEVICE=null \
      "$bin_dir/plug_host" "$lib_dir/libplug-alsa.so" tone 440 "$tone_seconds" 1 22050
    # A device that does not open is reported through PLUG_ERROR, not by ALSA on stderr.
    noise=$(timeout 10 env KLA_ALSA_DEVICE=no-such-device \
      "$bin_dir/plug_host" "$lib_dir/libplug-alsa.so" tone 440 1 2>&1 >/dev/null || true)
    echo "$noise"
    if grep -q '^ALSA lib' <<<"$noise"; then
      echo "ALSA's own messages reached stderr" >&2
      exit 1
    fi
    timeout 30 env KLA_ALSA_DEVICE=null "$bin_dir/engine_tone" "$lib_dir/" tone 440 "$tone_seconds"
    # Without a sound card ALSA's "default" fails by itself; where a card exists, a device
    # name that does not exist stands in for it.
    alsa_device=""
    if grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; then alsa_device=no-such-device; fi
    timeout 30 env KLA_ALSA_DEVICE="$alsa_device" KLA_OSS_DEVICE="$work/no-such-dsp" \
      "$bin_dir/engine_tone" "$lib_dir/" nodevice
    ;;
  frozen-alsa | frozen-oss | frozen-arts)
    frozen_server "${case_name#frozen-}"
    ;;
  frozen-init)
    # ALSA's "pulse" device waits for the server's answer while it opens; the plug-in gives up
    # on it, and the engine's start fails instead of hanging.
    start_server
    kill -STOP "$server_pid"
    status=0
    begin=$(now_seconds)
    timeout 30 env KLA_ALSA_DEVICE=pulse "$bin_dir/engine_tone" "$lib_dir/" tone 440 1 \
      >"$work/program.out" 2>&1 || status=$?
    seconds=$(awk -v b="$begin" -v e="$(now_seconds)" 'BEGIN { printf "%.3f", e - b }')
    cat "$work/program.out"
    echo "engine_tone ended after $seconds s with status $status"
    ((status == 1)) || { echo "expected a failed KLA_INIT" >&2; exit 1; }
    grep -q "did not open within" "$work/program.out"
    awk -v s="$seconds" 'BEGIN { exit !(s < 10.0) }'
    kill -CONT "$server_pid"
    ;;
  reconnect-alsa | reconnect-oss | reconnect-arts)
    reconnect_server "${case_name#reconnect-}"
    ;;
  drop-alsa)
    drop_case
    ;;
  report-alsa | report-arts)
    report_case "${case_name#report-}"
    ;;
  measure-alsa | measure-oss | measure-arts)
    measure_interruption "${case_name#measure-}"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "$case_name: passed"
