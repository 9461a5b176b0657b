#!/usr/bin/env bash
# Real-time priority for a normal user: the engine plays on ALSA's "null" device as the user
# nobody with RLIMIT_RTPRIO 0 and no capabilities, beside a private system bus that carries the real rtkit-daemon
# and polkitd, and realtime_probe checks what KLA_GET_PLUGREALTIME says and how the kernel
# schedules every thread of the process.
#
#   rtkit_real.sh <case> <staged lib folder> <realtime_probe>
#
# Cases:
#   rtkit         rtkit with its default limits (priority at most 20, RLIMIT_RTTIME at most
#                 200000 µs): granted, SCHED_RR at the plug-ins' priority 3.
#   rtkit-limits  rtkit allowing priority 2 and 50000 µs only: the request stays within them
#                 (SCHED_RR at 2, RLIMIT_RTTIME lowered to 50000 µs) and is granted.
#   no-service    a system bus without rtkit: normal priority, reported so, and it plays on.
#   no-bus        no system bus at all: the same.
#   frozen        rtkit on the bus but held with SIGSTOP: the request is given up after its
#                 bound, normal priority, and it plays on.
#   own           no bus, but the user may set real-time priority himself (CAP_SYS_NICE, as
#                 RLIMIT_RTPRIO cannot be raised here without CAP_SYS_RESOURCE).
#
# Starting the daemons needs root; the rules file that lets polkit grant the user real-time
# lives in /etc/polkit-1/rules.d only while the case runs.
set -euo pipefail

case_name=$1
lib_dir=$2
probe=$3
user=nobody
rules_dir=/etc/polkit-1/rules.d
rules_prefix=49-wiesenfund-rtkit-test-

source "$(dirname "${BASH_SOURCE[0]}")/../support/loud_skip.sh"
# stop_pid
source "$(dirname "${BASH_SOURCE[0]}")/process_helpers.sh"

fail() {
  echo "FAILED: $case_name: $*" >&2
  exit 1
}

[[ $(id -u) == 0 ]] ||
  wf_skip "rtkit_real $case_name" "starting a system bus, rtkit-daemon and polkitd needs root"
group=$(id -gn "$user" 2>/dev/null) ||
  wf_skip "rtkit_real $case_name" "there is no user $user to play as"
for program in dbus-daemon dbus-send setpriv prlimit /usr/libexec/rtkit-daemon \
  /usr/lib/polkit-1/polkitd; do
  command -v "$program" >/dev/null ||
    wf_skip "rtkit_real $case_name" "$program is missing (scripts/setup.sh installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-rtkit.XXXXXX")
chmod 755 "$work"
mkdir -m 777 "$work/home"
# name_owned, the bus and its daemons' start, their pids and the rules file.
source "$(dirname "${BASH_SOURCE[0]}")/rtkit_bus.sh"

cleanup() {
  local status=$?
  if ((status != 0)); then
    for log in rtkit polkit bus; do
      [[ -s "$work/$log.log" ]] || continue
      echo "--- end of the $log log:" >&2
      tail -n 20 "$work/$log.log" >&2
    done
  fi
  [[ -z "$rules_file" ]] || rm -f "$rules_file"
  stop_pid "$rtkit_pid"
  stop_pid "$rtkit_log_pid"
  stop_pid "$polkit_pid"
  stop_pid "$bus_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# Rules files left by a run that was killed before it could clean up (named by its PID).
for stale in "$rules_dir/$rules_prefix"*.rules; do
  [[ -e "$stale" ]] || continue
  pid=${stale##*-}
  pid=${pid%.rules}
  kill -0 "$pid" 2>/dev/null || rm -f "$stale"
done

# The probe as the user, with RLIMIT_RTPRIO 0 and no capabilities but those given (e.g.
# +sys_nice), nothing of root's environment but the bus address, and the engine on ALSA's
# "null" device.
run_probe() {
  local caps=-all$1
  shift
  prlimit --rtprio=0:0 -- \
    setpriv --reuid="$user" --regid="$group" --clear-groups --inh-caps="$caps" \
    --ambient-caps="$caps" -- \
    env -i PATH=/usr/bin:/bin HOME="$work/home" KLA_ALSA_DEVICE=null \
    DBUS_SYSTEM_BUS_ADDRESS="${probe_bus:-$bus_address}" \
    ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} \
    "$probe" "$lib_dir/" "$@" >"$work/probe.out" 2>&1 || {
    cat "$work/probe.out" >&2
    fail "realtime_probe $* found a fault"
  }
  cat "$work/probe.out"
}

case "$case_name" in
rtkit)
  start_bus
  start_polkit "$user" "$rules_dir/$rules_prefix$$.rules"
  start_rtkit
  run_probe '' rtkit 3 200000
  ;;
rtkit-limits)
  start_bus
  start_polkit "$user" "$rules_dir/$rules_prefix$$.rules"
  start_rtkit --max-realtime-priority=2 --rttime-usec-max=50000
  run_probe '' rtkit 2 50000
  ;;
no-service)
  start_bus
  run_probe '' none
  ;;
no-bus)
  probe_bus="unix:path=$work/no_bus_here" run_probe '' none
  ;;
frozen)
  start_bus
  start_polkit "$user" "$rules_dir/$rules_prefix$$.rules"
  start_rtkit
  kill -STOP "$rtkit_pid"
  run_probe '' none
  ;;
own)
  probe_bus="unix:path=$work/no_bus_here" run_probe ,+sys_nice own 3
  ;;
*)
  fail "unknown case"
  ;;
esac
# Each request that reached the daemon is in its log.
if [[ "$case_name" == rtkit* ]]; then
  grep -q "Successfully made thread" "$work/rtkit.log" ||
    fail "rtkit's log does not say that it made a thread real-time"
fi
echo "ok: $case_name"
