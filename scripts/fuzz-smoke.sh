#!/usr/bin/env bash
# Builds the loaders' libFuzzer targets with clang (AddressSanitizer + UBSan) in a folder of
# their own and runs each for a fixed number of inputs, starting from the seed corpus in
# tests/loaders/corpus. A crash found later goes into that corpus.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
runs="${FUZZ_RUNS:-3000}"

cmake -S "$root/tests/loaders/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/loaders/fuzz/lsan.supp:print_suppressions=0"
for kind in wav mp3 ogg; do
  echo "-- fuzz_$kind: $runs runs"
  # New inputs go to a scratch folder; the committed corpus is only read.
  mkdir -p "$work/$kind"
  if ! (cd "$work" && TMPDIR="$work" "$build/fuzz_$kind" -runs="$runs" -seed=1 -max_len=16384 \
    -rss_limit_mb=2048 -timeout=20 -artifact_prefix="$work/" "$work/$kind" \
    "$root/tests/loaders/corpus/$kind" >"$work/$kind.log" 2>&1); then
    tail -n 60 "$work/$kind.log"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$build/" 2>/dev/null || true
    echo "fuzz_$kind failed; the failing input was copied to $build (add it to the corpus once fixed)"
    exit 1
  fi
  grep -E "^Done" "$work/$kind.log" || true
done
