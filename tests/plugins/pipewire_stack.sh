# A private PipeWire stack as a desktop runs it: pipewire with a null sink named "capture" at
# $rate, wireplumber, pipewire-pulse (source this file after process_helpers.sh). Shared by the
# PipeWire tests here and by bench/latency/measure.sh; the caller runs under its own D-Bus
# session and owns $work, where the servers' folders, sockets and logs stay.

# Waits up to the given seconds for the command to succeed.
await() {
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Everything the servers and their clients touch stays inside $work: home, runtime and
# configuration folders; clients find pipewire-pulse's socket and never start a server.
private_pipewire_home() {
  mkdir -p "$work/home/.config/pipewire/pipewire.conf.d" "$work/run"
  chmod 700 "$work/run"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config"
  export XDG_STATE_HOME="$work/home/.state" XDG_DATA_HOME="$work/home/.local/share"
  export PULSE_SERVER="unix:$work/run/pulse/native"
  export PULSE_CLIENTCONFIG="$work/client.conf"
  echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
  unset KLA_ALSA_DEVICE KLA_OSS_DEVICE LD_PRELOAD PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
  # The graph runs at the caller's rate, with a null sink to record from; it comes back with
  # every start of pipewire.
  cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/50-capture.conf" <<CONF
context.properties = { default.clock.rate = $rate }
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = capture
      node.description = "capture"
      media.class = Audio/Sink
      audio.position = [ FL FR ]
      audio.rate = $rate
      object.linger = true
      priority.session = 2000
      priority.driver = 2000
    }
  }
]
CONF
}

pipewire_answers() { timeout 2 pw-cli info 0; }
sink_managed() { timeout 2 pw-cli ls Metadata | grep -q 'metadata.name = "default"'; }
pulse_answers() { timeout 2 pactl info; }

# pipewire (under the given command prefix, e.g. chrt) and its session manager; returns once
# both are at work. Sets pipewire_pid and wireplumber_pid.
start_pipewire() {
  "$@" pipewire >>"$work/pipewire.log" 2>&1 &
  pipewire_pid=$!
  await 10 pipewire_answers || { echo "pipewire did not come up" >&2; return 1; }
  wireplumber >>"$work/wireplumber.log" 2>&1 &
  wireplumber_pid=$!
  await 10 sink_managed || { echo "wireplumber did not come up" >&2; return 1; }
}

# pipewire-pulse (under the given command prefix); returns once it answers. Sets pulse_pid.
start_pulse() {
  "$@" pipewire-pulse >>"$work/pulse.log" 2>&1 &
  pulse_pid=$!
  await 10 pulse_answers || { echo "pipewire-pulse did not come up" >&2; return 1; }
}

# Ends pipewire as a restart of its service does; its session manager goes with it.
stop_pipewire() {
  stop_pid "${pipewire_pid:-}"
  pipewire_pid=""
  stop_pid "${wireplumber_pid:-}"
  wireplumber_pid=""
}

stop_pulse() {
  stop_pid "${pulse_pid:-}"
  pulse_pid=""
}
