# Shared by fuzz-smoke.sh and fuzz-long.sh (sourced): builds the libFuzzer targets with clang
# (AddressSanitizer + UBSan) in folders of their own, and runs one target on a corpus.
# Targets: fuzz_wav, fuzz_mp3, fuzz_ogg, fuzz_file (loaders, tests/loaders/fuzz) and fuzz_api (call
# sequences against the whole engine, tests/fuzz_api).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
api_build="${FUZZ_API_BUILD_DIR:-$root/build-fuzz-api}"
fuzz_targets=(fuzz_wav fuzz_mp3 fuzz_ogg fuzz_file fuzz_api)

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/loaders/fuzz/lsan.supp:print_suppressions=0"

build_fuzzers() {
  cmake -S "$root/tests/loaders/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  cmake -S "$root/tests/fuzz_api" -B "$api_build" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$api_build" -j "$(nproc)" >/dev/null
}

# The executable and the committed seed corpus (read only) of a target.
fuzz_binary() { if [[ $1 == fuzz_api ]]; then echo "$api_build/$1"; else echo "$build/$1"; fi; }
fuzz_seeds() {
  case $1 in
    fuzz_api) echo "$root/tests/fuzz_api/corpus" ;;
    *) echo "$root/tests/loaders/corpus/${1#fuzz_}" ;;
  esac
}
fuzz_max_len() { if [[ $1 == fuzz_api ]]; then echo 1024; else echo 16384; fi; }

# run_fuzzer TARGET WORK_DIR LIBFUZZER_OPTIONS...: new inputs go to WORK_DIR/TARGET, the log to
# WORK_DIR/TARGET.log. On a failure the failing input is copied to the build folder.
run_fuzzer() {
  local target=$1 work=$2
  shift 2
  mkdir -p "$work/$target" "$work/$target.tmp"
  if ! (cd "$work/$target.tmp" && TMPDIR="$work/$target.tmp" "$(fuzz_binary "$target")" "$@" \
    -max_len="$(fuzz_max_len "$target")" -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$work/$target-" "$work/$target" "$(fuzz_seeds "$target")" \
    >"$work/$target.log" 2>&1); then
    tail -n 60 "$work/$target.log"
    cp "$work/$target"-crash-* "$work/$target"-leak-* "$work/$target"-timeout-* \
      "$work/$target"-oom-* "$build/" 2>/dev/null || true
    echo "$target failed; the failing input was copied to $build (add it to the corpus once fixed)"
    return 1
  fi
}
