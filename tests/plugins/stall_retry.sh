# Shared by the real playback tests (source this file): a flawed recording is taken again,
# with all that led up to it (a restart test restarts the server again, so that a fault of
# the recovery shows in every recording), only when the machine was seen starving a waiting
# process for at least stall_ms during it (the recorders' latency, the smallest buffer on the
# way), at most max_retries times in a run; retries counts them, and the test prints it at
# the end. Needs work, bin_dir, boost (the
# priority prefix for recorders) and stop_pid from the sourcing script.
stall_ms=20
max_retries=2
retries=0
longest_stall=0
watch_pid=""

# stall_watch runs beside a recording (see stall_watch.cpp) at the players' priority.
start_watch() {
  rm -f "$work/stall"
  "${boost[@]}" "$bin_dir/stall_watch" "$work/stall" &
  watch_pid=$!
}

stop_watch() {
  stop_pid "$watch_pid"
  watch_pid=""
  longest_stall=$(cat "$work/stall" 2>/dev/null || echo 0)
}

# After a recording with a flawed tone (tone_check's status 1): succeeds, counting a retry,
# when the starvation signature was seen and retries are left; otherwise says why not.
retry_after_stall() {
  if ! awk -v s="$longest_stall" -v t="$stall_ms" 'BEGIN { exit !(s >= t) }'; then
    echo "the tone is flawed, and no process was held back for ${stall_ms} ms or more" \
      "(longest ${longest_stall} ms): not a gap of a busy machine" >&2
    return 1
  fi
  if ((retries >= max_retries)); then
    echo "the tone is still flawed after $retries recordings taken again" >&2
    return 1
  fi
  retries=$((retries + 1))
  echo "starvation: a waiting process was held back for ${longest_stall} ms" \
    "(${stall_ms} ms or more) during the recording; recording again ($retries of $max_retries)"
}
