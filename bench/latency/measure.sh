#!/usr/bin/env bash
# The latency table: plays a steady 1 kHz tone at 48 kHz through an output path with a given
# period and number of buffers, records it from a private server's null sink and counts its
# gaps and glitches (latency_tone_gaps). Not a test: it prints figures and judges nothing.
#
#   measure.sh [options]
#     --build DIR        the build tree (default: build beside this script's project)
#     --path P           alsa-pulse (ALSA "pulse" into PulseAudio), server-pulse (the
#                        sound-server plug-in into PulseAudio), alsa-pipewire (PipeWire's ALSA
#                        plug-in, named "pipewire"), server-pipewire (the sound-server plug-in
#                        into pipewire-pulse); repeat for several (default: all four)
#     --period FxB       frames per period × buffers, e.g. 256x2; repeat (default 512x2 256x2)
#     --player P         kla (the library), openal (OpenAL Soft), sdl (SDL2); repeat; the
#                        players take turns for each period (default: all that are built)
#     --rounds N         turns per period and player (default 1)
#     --seconds S        length of each run (default 30)
#     --busy             two busy processes run beside it
#     --user NAME        run the players as this user, without the caller's privileges (no
#                        capabilities, RLIMIT_RTPRIO 0); needs root
#     --rtkit            a private system bus with rtkit-daemon and polkitd (allowing the
#                        user real-time, as a desktop session does) for the players; needs root
#     --keep DIR         keep the recordings and the servers' logs there
#     --plugins DIR      the library's plug-in folder (default: the build's staged one), to
#                        compare two builds of a plug-in
#
# Each run prints one line: path, period, player, what the player opened, the gaps and glitches
# and the load average. The servers run privately (own runtime folder, D-Bus session and
# sockets) beside any other. ALSA reads a private configuration (ALSA_CONFIG_PATH) without the
# system's hooks, so that ALSA's "default" redirection to a PulseAudio server cannot take over;
# on PipeWire, pw-dump shows which client node each run played through.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$here/../../build"
paths=()
periods=()
players=()
rounds=1
seconds=30
busy=0
user=""
keep=""
lib_dir=""
rtkit=0
original_args=("$@")
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --path) paths+=("$2"); shift 2 ;;
    --period) periods+=("$2"); shift 2 ;;
    --player) players+=("$2"); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --busy) busy=1; shift ;;
    --rtkit) rtkit=1; shift ;;
    --user) user=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --plugins) lib_dir=$(cd "$2" && pwd); shift 2 ;;
    *) echo "measure.sh: unknown option $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
[[ -z "$keep" ]] || { mkdir -p "$keep"; keep=$(cd "$keep" && pwd); }
((${#paths[@]})) || paths=(alsa-pulse server-pulse alsa-pipewire server-pipewire)
((${#periods[@]})) || periods=(512x2 256x2)
if ((${#players[@]} == 0)); then
  players=(kla)
  [[ -x "$build/bench/latency/latency_openal_tone" ]] && players+=(openal)
  [[ -x "$build/bench/latency/latency_sdl_tone" ]] && players+=(sdl)
fi

# The players alone run as the other user, as a player's game does; the servers and the
# recorder stay with the caller, so that what is measured is the player's path and not a
# recorder starved by the busy machine.
as_player=()
if [[ -n "$user" ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "measure.sh: --user needs root" >&2; exit 2; }
  id "$user" >/dev/null || exit 2
  as_player=(prlimit --rtprio=0:0 -- setpriv --reuid="$(id -u "$user")"
    --regid="$(id -g "$user")" --clear-groups --inh-caps=-all --)
fi
if ((rtkit)); then
  [[ $(id -u) -eq 0 ]] || { echo "measure.sh: --rtkit needs root" >&2; exit 2; }
fi

if [[ -z "${WF_LATENCY_SESSION:-}" ]]; then
  export WF_LATENCY_SESSION=1
  exec dbus-run-session -- "$0" "${original_args[@]}"
fi

rate=48000
channels=2
frequency=1000
[[ -n "$lib_dir" ]] || lib_dir=$(dirname "$(find "$build/stage" -name libplug-arts.so | head -n1)")
bin="$build/bench/latency"
alsa_plugin_dir=""
for dir in /usr/lib/*/alsa-lib /usr/local/lib/wiesenfund-tests/pipewire-alsa/usr/lib/*/alsa-lib; do
  if [[ -f "$dir/libasound_module_pcm_pipewire.so" ]]; then
    alsa_plugin_dir=$dir
    break
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-latency.XXXXXX")
program_pid=""
server_pid=""
busy_pids=()
record_pid=""
# stop_pid; await, the private PipeWire stack and PulseAudio server, shared with the tests.
source "$here/../../tests/plugins/process_helpers.sh"
source "$here/../../tests/plugins/pipewire_stack.sh"
source "$here/../../tests/plugins/pulse_server.sh"

fail() {
  echo "measure.sh: $*" >&2
  exit 1
}
# The private system bus with polkitd and rtkit-daemon, shared with rtkit_real.sh.
source "$here/../../tests/plugins/rtkit_bus.sh"

cleanup() {
  stop_pid "$program_pid"
  stop_pid "$rtkit_pid"
  stop_pid "$rtkit_log_pid"
  stop_pid "$polkit_pid"
  stop_pid "$bus_pid"
  [[ -z "$rules_file" ]] || rm -f "$rules_file"
  stop_pid "$record_pid"
  for pid in "${busy_pids[@]}"; do stop_pid "$pid"; done
  stop_servers
  if [[ -n "$keep" ]]; then cp "$work"/*.log "$work"/*.raw "$keep"/ 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

private_pipewire_home
# Open to the players when they run as another user.
chmod 755 "$work" "$work/run"

# ALSA's own configuration without its hooks (which load the system's conf.d, where the
# PulseAudio package's hook takes over "default"), then "pulse" and "pipewire" by name.
awk 'BEGIN { skip = 0 } /^@hooks \[/ && !done { skip = 1 } skip && /^\]/ { skip = 0; done = 1; next }
     !skip' /usr/share/alsa/alsa.conf >"$work/alsa.conf"
cat /usr/share/alsa/alsa.conf.d/50-pulseaudio.conf >>"$work/alsa.conf"
if [[ -n "$alsa_plugin_dir" ]]; then
  cat >>"$work/alsa.conf" <<ALSA
pcm_type.pipewire { lib "$alsa_plugin_dir/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$alsa_plugin_dir/libasound_module_ctl_pipewire.so" }
pcm.pipewire { type pipewire playback_node "-1" capture_node "-1" }
ctl.pipewire { type pipewire }
ALSA
fi
export ALSA_CONFIG_PATH="$work/alsa.conf"

start_pulseaudio() {
  export PULSE_SERVER="unix:$work/native"
  start_pulse_server <<PA || exit 1
load-module module-null-sink sink_name=capture rate=$rate channels=$channels
set-default-sink capture
PA
  open_sockets
}

start_pipewire_servers() {
  export PULSE_SERVER="unix:$work/run/pulse/native"
  # Each path's logs alone.
  rm -f "$work/pipewire.log" "$work/wireplumber.log" "$work/pulse.log"
  start_pipewire || exit 1
  start_pulse env PIPEWIRE_DEBUG="${WF_PULSE_DEBUG:-2}" || exit 1
  open_sockets
}

# The servers' sockets open to players of another user.
open_sockets() {
  [[ -z "$user" ]] && return 0
  find "$work/run" "$work" -maxdepth 2 -type d -exec chmod a+rx {} +
  find "$work/run" "$work" -maxdepth 2 -type s -exec chmod a+rw {} +
}

stop_servers() {
  stop_pulse
  stop_pipewire
  stop_pid "$server_pid"
  server_pid=""
}

# Where allowed, the recorder runs at a real-time priority (below the server's): on a busy
# machine a recorder that falls behind drops data, and the recording's tone then breaks where
# the player's did not.
boost=()
if [[ $(id -u) -eq 0 ]]; then boost=(chrt -f 10); fi

start_recording() {
  if [[ "$server" == pulseaudio ]]; then
    "${boost[@]}" parecord --device=capture.monitor --raw --format=s16le --rate=$rate --channels=$channels \
      --latency-msec=20 "$work/capture.raw" &
    record_pid=$!
  else
    "${boost[@]}" pw-record --target capture -P '{ stream.capture.sink = true }' --rate $rate \
      --channels $channels --format s16 "$work/capture.wav" &
    record_pid=$!
  fi
  sleep 1
}

finish_recording() {
  kill -INT "$record_pid" 2>/dev/null || true
  wait "$record_pid" 2>/dev/null || true
  record_pid=""
  if [[ "$server" == pipewire ]]; then sox "$work/capture.wav" -t raw "$work/capture.raw"; fi
}

# The command and environment that play the tone on the path with the player.
player_command() {
  local player=$1 path=$2 frames=$3 buffers=$4
  local alsa_device="" driver=""
  case "$path" in
    alsa-pulse) alsa_device=pulse ;;
    alsa-pipewire) alsa_device=pipewire ;;
    server-*) ;;
  esac
  case "$player" in
    kla)
      if [[ -n "$alsa_device" ]]; then
        command=(env KLA_ALSA_DEVICE="$alsa_device")
      else
        command=(env KLA_ALSA_DEVICE=no-such-device KLA_OSS_DEVICE="$work/no-such-dsp")
      fi
      command+=("$bin/latency_kla_tone" "$lib_dir/" "$frames" "$buffers" "$seconds" $frequency)
      ;;
    openal)
      if [[ -n "$alsa_device" ]]; then driver=alsa; else driver=pulse; fi
      cat >"$work/alsoft.conf" <<CONF
[general]
drivers = $driver
frequency = $rate
channels = stereo
sample-type = int16
period_size = $frames
periods = $buffers
[alsa]
device = ${alsa_device:-default}
CONF
      command=(env ALSOFT_CONF="$work/alsoft.conf" "$bin/latency_openal_tone" "$seconds" $frequency)
      ;;
    sdl)
      if [[ -n "$alsa_device" ]]; then
        command=(env SDL_AUDIODRIVER=alsa AUDIODEV="$alsa_device")
      else
        command=(env SDL_AUDIODRIVER=pulseaudio)
      fi
      command+=("$bin/latency_sdl_tone" "$frames" "$seconds" $frequency)
      ;;
  esac
}

# The playback nodes PipeWire holds, one line each: name, client API, application.
playback_nodes() {
  pw-dump 2>/dev/null | /usr/bin/python3 -c '
import json, sys
for o in json.load(sys.stdin):
    p = (o.get("info") or {}).get("props") or {}
    if o.get("type", "").endswith(":Node") and p.get("media.class") == "Stream/Output/Audio":
        print("node %s api %s app %s" % (p.get("node.name"), p.get("client.api", "pipewire"),
                                         p.get("application.name")))'
}

run_one() {
  local path=$1 period=$2 player=$3
  local frames=${period%x*} buffers=${period#*x}
  player_command "$player" "$path" "$frames" "$buffers"
  start_recording
  "${as_player[@]}" "${command[@]}" >"$work/program.out" 2>&1 &
  program_pid=$!
  local nodes="-"
  if [[ "$server" == pipewire ]]; then
    sleep 2
    nodes=$(playback_nodes | grep -v pw-record | paste -sd ';' || true)
  fi
  local status=0
  wait "$program_pid" || status=$?
  program_pid=""
  sleep 0.5
  finish_recording
  local opened figures
  opened=$(grep -E '^(kla plug|openal device|sdl driver)' "$work/program.out" | head -n1 || true)
  if ((status != 0)); then
    figures="failed: $(tail -n 2 "$work/program.out" | paste -sd ' ')"
  else
    figures=$("$bin/latency_tone_gaps" "$work/capture.raw" $rate $channels $frequency 2>&1) ||
      figures="$figures; the player said: $(grep -v ' thread ' "$work/program.out" | tail -n 3 |
        paste -sd ' ')"
  fi
  printf '%-16s %-6s %-6s | %s | %s | load %s\n' "$path" "$period" "$player" "$figures" \
    "$opened" "$(cut -d' ' -f1-3 /proc/loadavg)"
  [[ "$nodes" == "-" ]] || echo "    client node: $nodes"
  local reported
  reported=$(grep -E '^(kla latency|kla underruns|kla realtime)' "$work/program.out" | tail -n 3 |
    paste -sd ';' || true)
  [[ -z "$reported" ]] || echo "    $reported"
  grep -E ' thread ' "$work/program.out" | sed 's/^/    /' || true
  if [[ -n "$keep" ]]; then
    local stamp
    stamp=$(date +%s)
    cp "$work/capture.raw" "$keep/$path-$period-$player.$stamp.raw"
    cp "$work/program.out" "$keep/$path-$period-$player.$stamp.out"
  fi
}

# The private system bus, polkitd with a rule that lets the players' user have real-time, and
# rtkit-daemon with its default limits.
start_realtime_service() {
  start_bus
  start_polkit "${user:-root}" "/etc/polkit-1/rules.d/49-wiesenfund-latency-$$.rules"
  start_rtkit
  export DBUS_SYSTEM_BUS_ADDRESS=$bus_address
}

((rtkit == 0)) || start_realtime_service
echo "servers as $(id -un), players as ${user:-$(id -un)}$( ((rtkit)) && echo " with rtkit"), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), busy processes $((busy * 2))"
if ((busy)); then
  sh -c 'while :; do :; done' &
  busy_pids+=($!)
  sh -c 'while :; do :; done' &
  busy_pids+=($!)
fi

for path in "${paths[@]}"; do
  case "$path" in
    alsa-pulse | server-pulse) server=pulseaudio; start_pulseaudio ;;
    alsa-pipewire | server-pipewire)
      [[ -n "$alsa_plugin_dir" || "$path" == server-pipewire ]] ||
        { echo "PipeWire's ALSA plug-in not found; run scripts/setup.sh" >&2; exit 1; }
      server=pipewire
      start_pipewire_servers
      ;;
    *) echo "unknown path $path" >&2; exit 2 ;;
  esac
  for period in "${periods[@]}"; do
    for _ in $(seq 1 "$rounds"); do
      for player in "${players[@]}"; do run_one "$path" "$period" "$player"; done
    done
  done
  if [[ -n "$keep" ]]; then
    for log in "$work"/*.log; do cp "$log" "$keep/$path-$(basename "$log")"; done
  fi
  stop_servers
done
