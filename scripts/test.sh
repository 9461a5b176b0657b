#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the unit and end-to-end
# tests, then the engine's tests under AddressSanitizer + UBSan and its concurrency tests
# under ThreadSanitizer, then a short benchmark smoke run, then the Debian packages are built,
# built once more to compare, installed, tried and purged again, and their own tests run with
# autopkgtest in a clean chroot.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh"

echo "== formatting"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
if ((${#sources[@]})); then clang-format --dry-run --Werror "${sources[@]}"; fi

jobs=$(nproc)
echo "== build"
"$root/scripts/build.sh" "$root/build"
echo "== tests"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

echo "== engine tests under AddressSanitizer + UBSan"
"$root/scripts/build.sh" "$root/build-asan" -DWF_SANITIZE=address -DWF_ENGINE_ONLY=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L engine

echo "== concurrency tests under ThreadSanitizer"
"$root/scripts/build.sh" "$root/build-tsan" -DWF_SANITIZE=thread -DWF_ENGINE_ONLY=ON
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -L concurrency

# Run through bash, so that a lost executable bit cannot drop a step.
echo "== fuzz smoke run"
bash "$root/scripts/fuzz-smoke.sh"

echo "== benchmark smoke run"
bash "$root/scripts/bench-smoke.sh" "$root/build"
echo "== packages: build, lintian, a second build compared, install, play the installed game, examples, purge"
bash "$root/packaging/tests/install_test.sh" "$root/build"
echo "== packages: their own tests with autopkgtest in a clean Debian chroot"
bash "$root/packaging/tests/autopkgtest.sh" "$root/build"
echo "all tests passed"
