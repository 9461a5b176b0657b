#!/usr/bin/env bash
# Builds every libFuzzer target (see fuzz-common.sh) and runs each for a fixed number of inputs
# from its seed corpus. A crash found later goes into that corpus.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/fuzz-common.sh"
runs="${FUZZ_RUNS:-3000}"

build_fuzzers
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in "${fuzz_targets[@]}"; do
  echo "-- $target: $runs runs"
  run_fuzzer "$target" "$work" -runs="$runs" -seed=1 || exit 1
  grep -E "^Done" "$work/$target.log" || true
done
