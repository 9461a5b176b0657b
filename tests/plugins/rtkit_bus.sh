# A private system bus on a socket of $work carrying polkitd and the real rtkit-daemon, as a
# desktop session has them (source this file after process_helpers.sh; needs root). Shared by
# rtkit_real.sh and bench/latency/measure.sh. The caller owns $work, defines fail (report and
# exit), and at its end stops rtkit_pid, rtkit_log_pid, polkit_pid and bus_pid and removes
# rules_file.

bus_address="unix:path=$work/system_bus_socket"
bus_pid=""
polkit_pid=""
rtkit_pid=""
rtkit_log_pid=""
rules_file=""

# Succeeds once the name has an owner on the private bus.
name_owned() {
  DBUS_SYSTEM_BUS_ADDRESS=$bus_address dbus-send --system --print-reply \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# The daemon limits the processes of its user to a few, so a second one cannot start.
other_rtkit() {
  pgrep -u rtkit -a rtkit-daemon | grep -v "^$rtkit_pid " || true
}

await_name() {
  local name=$1 pid=$2
  for _ in $(seq 1 200); do
    name_owned "$name" && return 0
    kill -0 "$pid" 2>/dev/null ||
      fail "the owner of $name ended before it took the name; other daemons as user rtkit:" \
        "$(other_rtkit)"
    sleep 0.05
  done
  fail "$name did not appear on the bus within 10 s"
}

# The system bus's own configuration, listening on a socket of the work folder, without
# activation (nothing starts that the caller did not start) and without a pid file or syslog.
start_bus() {
  sed -e "s|<listen>.*</listen>|<listen>$bus_address</listen>|" \
    -e '/<fork\/>/d' -e '/<pidfile>/d' -e '/<syslog\/>/d' \
    -e '/<standard_system_servicedirs\/>/d' -e '/<servicehelper>/d' -e '/dbus_contexts/d' \
    -e 's|<includedir>system.d</includedir>|<includedir>/usr/share/dbus-1/system.d</includedir>|' \
    /usr/share/dbus-1/system.conf >"$work/bus.conf"
  dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
  bus_pid=$!
  for _ in $(seq 1 200); do
    [[ -S "$work/system_bus_socket" ]] && return 0
    kill -0 "$bus_pid" 2>/dev/null || fail "the system bus did not start: $(cat "$work/bus.log")"
    sleep 0.05
  done
  fail "the system bus did not start within 10 s"
}

# polkit, with a rule in the given rules file that lets the given user have real-time (there
# is no login session here, which its default rule asks for).
start_polkit() {
  local who=$1
  rules_file=$2
  cat >"$rules_file" <<RULES
polkit.addRule(function(action, subject) {
  if (action.id == "org.freedesktop.RealtimeKit1.acquire-real-time" && subject.user == "$who")
    return polkit.Result.YES;
});
RULES
  DBUS_SYSTEM_BUS_ADDRESS=$bus_address /usr/lib/polkit-1/polkitd --no-debug \
    >"$work/polkit.log" 2>&1 &
  polkit_pid=$!
  await_name org.freedesktop.PolicyKit1 "$polkit_pid"
}

# rtkit-daemon, with its default limits or those given. It lowers its own RLIMIT_FSIZE to 0,
# so its log goes through a pipe, not to a file. It also caps the processes of its user
# (rtkit) at 3, counted across the machine, so its watchdog's two threads cannot start while
# another rtkit-daemon runs (a test, or a measurement): without the watchdog, which only
# demotes threads of a starved machine, the daemon starts no thread.
start_rtkit() {
  mkfifo "$work/rtkit.pipe"
  cat "$work/rtkit.pipe" >"$work/rtkit.log" &
  rtkit_log_pid=$!
  DBUS_SYSTEM_BUS_ADDRESS=$bus_address /usr/libexec/rtkit-daemon --stderr --no-canary "$@" \
    >"$work/rtkit.pipe" 2>&1 &
  rtkit_pid=$!
  await_name org.freedesktop.RealtimeKit1 "$rtkit_pid"
}
