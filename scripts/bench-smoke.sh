#!/usr/bin/env bash
# Runs every benchmark binary once, briefly, to prove it still works: a benchmark that ends
# with an error (SkipWithError, which leaves the exit status at 0) fails the run, and so does a
# binary that runs no benchmark at all. The verdict is read from the JSON output.
set -euo pipefail
dir="${1:-build}"
shopt -s nullglob
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
binaries=0
for b in "$dir"/bench/*/bench_*; do
  [[ -x "$b" && -f "$b" ]] || continue
  name=$(basename "$b")
  echo "-- $name"
  binaries=$((binaries + 1))
  "$b" --benchmark_min_time=0.01 --benchmark_out="$work/$name.json" \
    --benchmark_out_format=json >"$work/$name.txt" 2>&1
  python3 "$(dirname "${BASH_SOURCE[0]}")/bench-verdict.py" "$work/$name.json" || {
    echo "$name: benchmark errors (its output follows)" >&2
    cat "$work/$name.txt" >&2
    exit 1
  }
done
if ((binaries == 0)); then
  echo "no benchmark binaries under $dir/bench" >&2
  exit 1
fi
