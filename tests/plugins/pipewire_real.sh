#!/usr/bin/env bash
# Plays test tones into a private PipeWire stack as a desktop runs it: pipewire with a null
# sink, wireplumber, pipewire-pulse, and PipeWire's ALSA plug-in behind ALSA's "default"; the
# sink is recorded with pw-record and the recording checked.
#
#   pipewire_real.sh <case> <staged lib folder> <test program folder> <klaplay>
#
# Cases, each for one output path: default (ALSA "default", PipeWire's ALSA plug-in), pulse
# (ALSA "pulse", through pipewire-pulse), server (the sound-server plug-in, through
# pipewire-pulse):
#   tone-<path>     the engine plays a tone; the recording holds it.
#   restart-<path>  klaplay loops a tone; pipewire is restarted, then pipewire-pulse: each time
#                   the tone is back within 2 s of the server's return, and over the outage
#                   klaplay takes under 10 % of a core and its resident memory grows by under
#                   5 MB.
#   frozen-<path>   pipewire is held with SIGSTOP while the engine plays: stop, start and exit
#                   return promptly.
# WF_KEEP_CAPTURE=<prefix> keeps a copy of each recording.
# Not a test but a measurement: soak-default restarts pipewire WF_RESTARTS times (5) in a row
# under klaplay and prints, per restart, when the tone came back and klaplay's memory.
#
# Every case checks from pw-dump that the player's stream node is the one its path names: made
# by PipeWire's ALSA plug-in (client.api "alsa") for default, by pipewire-pulse for pulse and
# server; a case whose sound took another way fails.
#
# The stack runs under a private D-Bus session with private runtime and configuration folders,
# beside any other sound server. Debian's package of PipeWire's ALSA plug-in conflicts with the
# PulseAudio server the other audio tests use, so the plug-in's files are taken from the folder
# that scripts/setup.sh unpacks it into (WF_PIPEWIRE_ALSA_DIR overrides), or from the system
# when the package is installed, and named by a private asoundrc. ALSA reads a private top-level
# configuration (ALSA_CONFIG_PATH) without the PulseAudio package's hook, which would otherwise
# point "default" at the PulseAudio plug-in whenever pipewire-pulse answers.
set -euo pipefail

if [[ -z "${WF_PIPEWIRE_SESSION:-}" ]]; then
  export WF_PIPEWIRE_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

case_name=$1
lib_dir=$2
bin_dir=$3
klaplay=$4
rate=44100
channels=2
tone_seconds=2.0
back_within=2.0
# Over an outage and the recovery after it: CPU seconds per second, resident memory growth.
max_cpu_share=0.10
max_growth_kb=5120

# A test that cannot run its real check says so; in CI that is a failure.
source "$(dirname "${BASH_SOURCE[0]}")/../support/loud_skip.sh"
skip() { wf_skip "plugins_pipewire_$case_name" "$*"; }

alsa_plugin_dir=""
for dir in "${WF_PIPEWIRE_ALSA_DIR:-}" /usr/lib/*/alsa-lib \
  /usr/local/lib/wiesenfund-tests/pipewire-alsa/usr/lib/*/alsa-lib; do
  if [[ -n "$dir" && -f "$dir/libasound_module_pcm_pipewire.so" ]]; then
    alsa_plugin_dir=$dir
    break
  fi
done
[[ -n "$alsa_plugin_dir" ]] ||
  skip "PipeWire's ALSA plug-in not found; scripts/setup.sh unpacks it"
for program in pipewire wireplumber pipewire-pulse pw-record pw-cli pactl; do
  command -v "$program" >/dev/null || skip "$program is not installed; run scripts/setup.sh"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-pipewire.XXXXXX")
pipewire_pid=""
wireplumber_pid=""
pulse_pid=""
record_pid=""
program_pid=""

# stop_pid, await_line, pulsedsp_library; await and the stack's start and stop.
source "$(dirname "${BASH_SOURCE[0]}")/process_helpers.sh"
source "$(dirname "${BASH_SOURCE[0]}")/pipewire_stack.sh"

cleanup() {
  local status=$?
  if ((status != 0)); then
    for log in pipewire wireplumber pulse; do
      [[ -s "$work/$log.log" ]] || continue
      echo "--- end of $log's log:" >&2
      tail -n 15 "$work/$log.log" >&2
    done
  fi
  echo "recordings taken again after a stall: $retries"
  stop_pid "$program_pid"
  stop_pid "$record_pid"
  stop_pid "$watch_pid"
  stop_pid "$pulse_pid"
  stop_pid "$wireplumber_pid"
  stop_pid "$pipewire_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# Where allowed, the recorders and players run ahead of the rest of a busy machine.
boost=()
if [[ $(id -u) -eq 0 ]]; then boost=(nice -n -10); fi
# Taking a flawed recording again only after a stall of the machine.
source "$(dirname "${BASH_SOURCE[0]}")/stall_retry.sh"

private_pipewire_home

# ALSA's own top-level configuration, with the system's configuration snippets but the
# PulseAudio hook (99-pulse.conf) left out: it makes "default" the PulseAudio plug-in as soon as
# a PulseAudio server answers, and pipewire-pulse does. The snippets that define "pulse" stay.
mkdir -p "$work/alsa/conf.d"
for snippet in /var/lib/alsa/conf.d/*.conf /usr/etc/alsa/conf.d/*.conf /etc/alsa/conf.d/*.conf; do
  [[ -e "$snippet" ]] || continue
  case "$(basename "$snippet")" in
    99-pulse.conf) continue ;;
  esac
  ln -sf "$(readlink -f "$snippet")" "$work/alsa/conf.d/$(basename "$snippet")"
done
sed -E -e '\#"(/var/lib|/usr/etc)/alsa/conf\.d"#d' \
  -e "s#\"/etc/alsa/conf\.d\"#\"$work/alsa/conf.d\"#" \
  "$(readlink -f /usr/share/alsa/alsa.conf)" >"$work/alsa/alsa.conf"
grep -q "$work/alsa/conf.d" "$work/alsa/alsa.conf" || skip "ALSA's alsa.conf has an unknown layout"
export ALSA_CONFIG_PATH="$work/alsa/alsa.conf"

# ALSA's "default" and "pipewire" devices go to the private PipeWire, as pipewire-alsa sets
# them up on a desktop.
cat >"$HOME/.asoundrc" <<ASOUND
pcm_type.pipewire { lib "$alsa_plugin_dir/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$alsa_plugin_dir/libasound_module_ctl_pipewire.so" }
pcm.pipewire { type pipewire playback_node "-1" capture_node "-1" }
ctl.pipewire { type pipewire }
pcm.!default { type pipewire playback_node "-1" capture_node "-1" }
ctl.!default { type pipewire }
ASOUND

# Records the sink for the given seconds into the given raw file.
record_sink() {
  local seconds=$1 file=$2
  pw-record --target capture -P '{ stream.capture.sink = true }' --rate $rate \
    --channels $channels --format s16 "$work/capture.wav" &
  record_pid=$!
  start_watch
  sleep "$seconds"
  kill -INT "$record_pid" 2>/dev/null || true
  wait "$record_pid" 2>/dev/null || true
  record_pid=""
  stop_watch
  sox "$work/capture.wav" -t raw "$file"
  [[ -z "${WF_KEEP_CAPTURE:-}" ]] || cp "$file" "$WF_KEEP_CAPTURE.$(date +%s%N)"
}

# The environment that makes the engine take the given path, the plug-in name it must report,
# and the client.api of the PipeWire node its sound must come through.
choose_path() {
  case "$1" in
    default) path_env=() path_plug=ALSA path_device=default path_api=alsa ;;
    pulse) path_env=(KLA_ALSA_DEVICE=pulse) path_plug=ALSA path_device=pulse path_api=pipewire-pulse ;;
    server)
      path_env=(KLA_ALSA_DEVICE=no-such-device KLA_OSS_DEVICE="$work/no-such-dsp")
      path_plug="Sound server" path_device="" path_api=pipewire-pulse
      ;;
    *)
      echo "unknown path $1" >&2
      exit 2
      ;;
  esac
}

expect_plugin() {
  grep -q "plug=\"$path_plug\"" "$work/program.out" &&
    { [[ -z "$path_device" ]] || grep -q "device=\"$path_device\"" "$work/program.out"; } || {
    echo "the engine did not open $path_plug $path_device:" >&2
    cat "$work/program.out" >&2
    return 1
  }
}

# Waits until the player's stream node shows in pw-dump and checks that the path's client made
# it; fails when the node comes from another client or does not show within 10 s. The player
# is the given process or its child (a player started under timeout).
expect_client_node() {
  local pid=$1 nodes="" pids
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    pids=$(pgrep -P "$pid" || true)
    # shellcheck disable=SC2086 # one argument per process id
    nodes=$(timeout 5 pw-dump 2>/dev/null |
      "$(dirname "${BASH_SOURCE[0]}")/pw_client_node.py" "$pid" $pids || true)
    [[ -z "$nodes" ]] || break
    sleep 0.2
  done
  echo "stream node of process $pid: ${nodes:-none}"
  [[ -n "$nodes" ]] || {
    echo "FAILED: no PipeWire stream node of process $pid showed (expected client.api=$path_api)" >&2
    return 1
  }
  if grep -qv "^client.api=$path_api " <<<"$nodes"; then
    echo "FAILED: the sound of the $case_name case does not come through the client it names" \
      "(client.api=$path_api) but through: $nodes" >&2
    return 1
  fi
}

# The engine plays one tone while the sink is recorded from before it starts to after it ends.
tone_case() {
  local frequency=880 node_status=0
  choose_path "$1"
  start_pipewire
  start_pulse
  pw-record --target capture -P '{ stream.capture.sink = true }' --rate $rate \
    --channels $channels --format s16 "$work/capture.wav" &
  record_pid=$!
  await 10 sh -c "timeout 2 pw-cli ls Node | grep -q pw-record"
  sleep 0.5
  timeout 30 env "${path_env[@]}" "$bin_dir/engine_tone" "$lib_dir/" tone "$frequency" \
    "$tone_seconds" >"$work/program.out" 2>&1 || {
    cat "$work/program.out" >&2
    return 1
  }
  cat "$work/program.out"
  expect_plugin
  sleep 0.5
  kill -INT "$record_pid"
  wait "$record_pid" || true
  record_pid=""
  sox "$work/capture.wav" -t raw "$work/capture.raw"
  "$bin_dir/tone_check" "$work/capture.raw" $rate $channels "$frequency" "$tone_seconds" ||
    return 1
  # The path's client is checked on a tone after the recorded one, with the same settings:
  # asking pw-dump while the recorded tone plays can hold up a busy machine long enough to
  # spoil the recording.
  env "${path_env[@]}" "$bin_dir/engine_tone" "$lib_dir/" tone "$frequency" 20 \
    >"$work/program.out" 2>&1 &
  program_pid=$!
  expect_client_node "$program_pid" || node_status=1
  stop_pid "$program_pid"
  program_pid=""
  return "$node_status"
}

ticks=$(getconf CLK_TCK)
cpu_seconds() { awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
now_seconds() { date +%s.%N; }

# klaplay loops a tone through the path.
start_klaplay() {
  local frequency=$1
  # Half of full scale, the level tone_check expects, as klaplay plays every file at its own
  # level; one second holds whole periods, so the loop's seams fall between them.
  sox -n -r $rate -c $channels -b 16 "$work/tone.wav" synth 1 sine "$frequency" vol 0.5
  # With its threshold fixed, malloc gives every large block its own mapping and returns it on
  # free. Left to move, the threshold rises once PipeWire's ALSA plug-in frees its first large
  # block on an outage, and the block taken again on reconnecting stays in a thread's heap
  # after its free: about 8 MB more resident once, then flat, which is no leak but would hide
  # one.
  env MALLOC_MMAP_THRESHOLD_=131072 "${path_env[@]}" "$klaplay" -q -P "$lib_dir" -l 0 \
    "$work/tone.wav" >"$work/program.out" 2>&1 &
  program_pid=$!
  await_line "Ausgabe / output:" 15
  cat "$work/program.out"
  grep -q "output: $path_plug" "$work/program.out" || {
    echo "klaplay did not open $path_plug" >&2
    return 1
  }
}

# Stops the named server and starts it again as its service would.
restart_server() {
  case "$1" in
    pipewire)
      stop_pipewire
      start_pipewire
      # pipewire-pulse ends with the pipewire it served; its service would start it again.
      if ! kill -0 "$pulse_pid" 2>/dev/null; then
        wait "$pulse_pid" 2>/dev/null || true
        start_pulse
      fi
      ;;
    pulse)
      stop_pulse
      start_pulse
      ;;
  esac
}

# Restarts the named server while klaplay plays and checks that the tone is back within 2 s
# of the server's return, that klaplay neither spun nor grew meanwhile, and prints the figures.
# A tone back in time but with a gap or a wrong pitch may come of a machine busy with other
# work, which can starve the server or the player; only then (see retry_after_stall) is the
# whole restart done again, so that every recording checked holds a recovery. The CPU time
# and the time it is shared over are taken at the same two moments, the restart's beginning
# and the recording's end.
restart_and_check() {
  local which=$1 frequency=$2 label=$3
  local cpu0 rss0 cpu1 rss1 begin back end status attempt=0 failed=0 rss_first onset
  rss_first=$(rss_kb "$program_pid")
  while true; do
    attempt=$((attempt + 1))
    cpu0=$(cpu_seconds "$program_pid")
    rss0=$(rss_kb "$program_pid")
    begin=$(now_seconds)
    restart_server "$which"
    back=$(now_seconds)
    record_sink 4 "$work/capture.raw"
    cpu1=$(cpu_seconds "$program_pid")
    rss1=$(rss_kb "$program_pid")
    end=$(now_seconds)
    status=0
    "$bin_dir/tone_check" "$work/capture.raw" $rate $channels "$frequency" resumes \
      "$back_within" >"$work/check.out" || status=$?
    onset=$(sed -nE 's/^channel 0: back ([0-9.]+) s.*/\1/p' "$work/check.out")
    awk -v l="$label" -v n="$attempt" -v b="$begin" -v u="$back" -v e="$end" -v c0="$cpu0" \
      -v c1="$cpu1" -v r0="$rss0" -v r1="$rss1" -v o="${onset:-none}" 'BEGIN {
      printf "%s (%d): server away %.2f s, tone back %s s into the recording, cpu %.2f s in %.2f s, rss %d -> %d kB\n",
        l, n, u - b, o, c1 - c0, e - b, r0, r1 }'
    cat "$work/check.out"
    if ! awk -v a="$cpu0" -v b="$cpu1" -v s="$begin" -v e="$end" -v m="$max_cpu_share" \
      'BEGIN { exit !((b - a) / (e - s) <= m) }'; then
      echo "FAILED: $label ($attempt): klaplay used more than a tenth of a core over the outage" >&2
      failed=1
    fi
    ((status == 1)) && retry_after_stall && continue
    break
  done
  ((status == 0)) || { echo "FAILED: $label: the tone did not come back whole in time" >&2; failed=1; }
  if ((rss1 - rss_first > max_growth_kb)); then
    echo "FAILED: $label: klaplay's memory grew by $((rss1 - rss_first)) kB" >&2
    failed=1
  fi
  kill -0 "$program_pid" 2>/dev/null || { echo "FAILED: $label: klaplay has ended" >&2; failed=1; }
  return "$failed"
}

stop_klaplay() {
  local status=0
  kill -TERM "$program_pid"
  for _ in $(seq 1 30); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program_pid" 2>/dev/null; then
    echo "FAILED: klaplay did not end within 3 s of SIGTERM" >&2
    status=1
  fi
  stop_pid "$program_pid"
  program_pid=""
  return "$status"
}

restart_case() {
  local frequency=660 failed=0
  choose_path "$1"
  start_pipewire
  start_pulse
  start_klaplay "$frequency"
  expect_client_node "$program_pid" || failed=1
  restart_and_check pipewire "$frequency" "pipewire restarted" || failed=1
  expect_client_node "$program_pid" || failed=1
  restart_and_check pulse "$frequency" "pipewire-pulse restarted" || failed=1
  expect_client_node "$program_pid" || failed=1
  stop_klaplay || failed=1
  return "$failed"
}

frozen_case() {
  choose_path "$1"
  start_pipewire
  start_pulse
  rm -f "$work/commands"
  mkfifo "$work/commands"
  env "${path_env[@]}" "$bin_dir/engine_tone" "$lib_dir/" frozen <"$work/commands" \
    >"$work/program.out" 2>&1 &
  program_pid=$!
  exec 3>"$work/commands"
  await_line "^playing" 15
  expect_plugin
  expect_client_node "$program_pid"
  kill -STOP "$pipewire_pid"
  echo frozen >&3
  await_line "^exited" 20
  kill -CONT "$pipewire_pid"
  echo resumed >&3
  local status=0
  for _ in $(seq 1 200); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program_pid" 2>/dev/null; then
    echo "FAILED: the program did not end" >&2
    status=1
  else
    wait "$program_pid" || status=$?
  fi
  program_pid=""
  exec 3>&-
  cat "$work/program.out"
  return "$status"
}

soak_case() {
  local frequency=660 restarts=${WF_RESTARTS:-5} failed=0 rss_start rss_end
  choose_path default
  start_pipewire
  start_pulse
  start_klaplay "$frequency"
  sleep 1
  rss_start=$(rss_kb "$program_pid")
  for n in $(seq 1 "$restarts"); do
    restart_and_check pipewire "$frequency" "restart $n" || failed=1
  done
  rss_end=$(rss_kb "$program_pid")
  echo "klaplay's resident memory: $rss_start kB at the start, $rss_end kB after $restarts restarts"
  ((rss_end - rss_start <= 5120)) || { echo "FAILED: memory grew by more than 5 MB" >&2; failed=1; }
  stop_klaplay || failed=1
  return "$failed"
}

case "$case_name" in
  tone-*) tone_case "${case_name#tone-}" ;;
  restart-*) restart_case "${case_name#restart-}" ;;
  frozen-*) frozen_case "${case_name#frozen-}" ;;
  soak-default) soak_case ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "$case_name: passed"
