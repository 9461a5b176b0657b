#!/usr/bin/env bash
# A device that fails after every recovery must not make the ALSA plug-in spin: the plug-in
# plays a tone on ALSA's "null" device while a preloaded shim makes every write underrun
# (recovering "succeeds"); over the fault the process stays near idle with flat memory, the
# device is closed and opened again now and then, and once the fault ends the tone goes
# through again.
#
#   failing_device.sh <staged lib folder> <test program folder>
set -euo pipefail
lib_dir=$1
bin_dir=$2
fault_seconds=2.5
# CPU time allowed over the fault: a tenth of a core; resident memory: 1 MB of growth.
max_cpu_share=0.10
max_growth_kb=1024

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-failing.XXXXXX")
program_pid=""
cleanup() {
  [[ -z "$program_pid" ]] || kill -KILL "$program_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
cpu_seconds() { awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

env KLA_ALSA_DEVICE=null LD_PRELOAD="$bin_dir/libfailing_pcm_shim.so" \
  WF_FAULT_FLAG="$work/fault" "$bin_dir/plug_host" "$lib_dir/libplug-alsa.so" tone 440 6 \
  >"$work/out.txt" 2>&1 &
program_pid=$!
# The tone plays for a while first; the fault comes in the middle of it.
sleep 1
touch "$work/fault"
# Time to notice the fault, then the outage is measured.
sleep 0.5
cpu0=$(cpu_seconds "$program_pid")
rss0=$(rss_kb "$program_pid")
sleep "$fault_seconds"
cpu1=$(cpu_seconds "$program_pid")
rss1=$(rss_kb "$program_pid")
rm -f "$work/fault"
status=0
wait "$program_pid" || status=$?
program_pid=""
cat "$work/out.txt"
report=$(grep '^fault shim:' "$work/out.txt")
opens=$(sed -E 's/.*opens=([0-9]+).*/\1/' <<<"$report")
after=$(sed -E 's/.*frames-after-fault=([0-9]+).*/\1/' <<<"$report")
echo "over $fault_seconds s of faults: cpu $cpu0 -> $cpu1 s, rss $rss0 -> $rss1 kB, opens $opens"
failed=0
if ! awk -v a="$cpu0" -v b="$cpu1" -v s="$fault_seconds" -v m="$max_cpu_share" \
  'BEGIN { exit !((b - a) / s <= m) }'; then
  echo "FAILED: the plug-in spins on the failing device" >&2
  failed=1
fi
if ((rss1 - rss0 > max_growth_kb)); then
  echo "FAILED: memory grew by $((rss1 - rss0)) kB over the fault" >&2
  failed=1
fi
# Closed and opened again on a schedule of about half a second: neither never nor constantly.
if ((opens < 3 || opens > 4 + 4 * ${fault_seconds%.*})); then
  echo "FAILED: the device was opened $opens times" >&2
  failed=1
fi
if ((after <= 0)); then
  echo "FAILED: nothing went through after the fault ended" >&2
  failed=1
fi
((status == 0)) || { echo "FAILED: plug_host ended with status $status" >&2; failed=1; }
((failed == 0))
echo "failing-device: passed"
