# Process helpers shared by the real playback tests (source this file). await_line reads
# $work/program.out and watches $program_pid of the sourcing script.

stop_pid() {
  local pid=$1
  [[ -n "$pid" ]] || return 0
  kill -CONT "$pid" 2>/dev/null || true
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Waits up to the given seconds for a line of program.out that matches the pattern; with a
# count, for that many such lines (the program says the same after each round).
await_line() {
  local pattern=$1 seconds=$2 count=${3:-1}
  for _ in $(seq 1 $((seconds * 10))); do
    if (($(grep -c -- "$pattern" "$work/program.out" 2>/dev/null) >= count)); then return 0; fi
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  (($(grep -c -- "$pattern" "$work/program.out" 2>/dev/null) >= count)) && return 0
  echo "the program did not say \"$pattern\" ($count times):" >&2
  cat "$work/program.out" >&2
  return 1
}

pulsedsp_library() {
  local path
  path=$(dpkg -L libpulsedsp 2>/dev/null | grep '/libpulsedsp\.so$' | head -n1 || true)
  [[ -n "$path" ]] || path=$(ls /usr/lib/*/pulseaudio/libpulsedsp.so 2>/dev/null | head -n1)
  [[ -n "$path" ]] || { echo "libpulsedsp.so not found" >&2; return 1; }
  echo "$path"
}
