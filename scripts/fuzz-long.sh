#!/usr/bin/env bash
# Runs fuzz targets for a chosen time, all at once at the lowest priority, and reports each
# target's executions and coverage. Usage: scripts/fuzz-long.sh MINUTES [TARGET...]
# (default: every target). Inputs and logs stay in FUZZ_LONG_DIR (default build-fuzz-long).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/fuzz-common.sh"
minutes="${1:?usage: fuzz-long.sh MINUTES [TARGET...]}"
shift
targets=("$@")
((${#targets[@]})) || targets=("${fuzz_targets[@]}")
work="${FUZZ_LONG_DIR:-$root/build-fuzz-long}"
mkdir -p "$work"

renice -n 19 -p $$ >/dev/null # every build and fuzzer started from here inherits it
build_fuzzers
pids=()
for target in "${targets[@]}"; do
  run_fuzzer "$target" "$work" -max_total_time=$((minutes * 60)) -print_final_stats=1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
for target in "${targets[@]}"; do
  execs=$(grep -oE "stat::number_of_executed_units: *[0-9]+" "$work/$target.log" | grep -oE "[0-9]+$" || true)
  cov=$(grep -oE "cov: [0-9]+ ft: [0-9]+ corp: [0-9]+" "$work/$target.log" | tail -n 1 || true)
  echo "$target: ${minutes} min, ${execs:-?} executions, ${cov:-no coverage line}"
done
exit "$failed"
