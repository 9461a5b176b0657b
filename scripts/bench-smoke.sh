#!/usr/bin/env bash
# Runs every benchmark binary once, briefly, to prove it still works.
set -euo pipefail
dir="${1:-build}"
shopt -s nullglob
for b in "$dir"/bench/*/bench_*; do
  [[ -x "$b" && -f "$b" ]] || continue
  echo "-- $(basename "$b")"
  "$b" --benchmark_min_time=0.01 >/dev/null
done
