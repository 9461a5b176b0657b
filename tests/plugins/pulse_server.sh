# A private PulseAudio server on a socket of $work (source this file). Shared by the real
# playback tests here and by bench/latency/measure.sh; the caller owns $work and server_pid.

# Everything the server and its clients touch stays inside $work; clients find the private
# server's socket and never start one of their own.
private_pulse_home() {
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
  export PULSE_SERVER="unix:$work/native"
  export PULSE_CLIENTCONFIG="$work/client.conf"
  echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
  unset KLA_ALSA_DEVICE KLA_OSS_DEVICE LD_PRELOAD
}

# Starts the server with its socket on $work/native and the startup script lines read from
# standard input (its sinks); returns once it answers, or fails with its log within 10 s. Sets
# server_pid; the server logs to $work/server.log.
start_pulse_server() {
  {
    echo "load-module module-native-protocol-unix socket=$work/native auth-anonymous=1"
    cat
  } >"$work/server.pa"
  pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --disallow-exit --log-target=stderr >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    if timeout 2 pactl info >/dev/null 2>&1; then return 0; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the private sound server did not come up:" >&2
  cat "$work/server.log" >&2
  return 1
}
