#!/usr/bin/env bash
# reprotest on the source package: two full package builds, the second with every variation
# reprotest knows that works on this kind of machine, and a byte comparison of the .debs.
# Takes two full builds (without ccache); CI runs the cheaper
# packaging/tests/reproducible_test.sh instead (one extra build against the packages it has).
# Usage: scripts/reprotest.sh [BUILD_DIR]   (after scripts/package.sh BUILD_DIR/packages)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
dsc="$(ls "$build"/packages/work/*.dsc 2>/dev/null | head -1)"
[[ -n "$dsc" ]] || {
  echo "reprotest.sh: no source package in $build/packages/work: run scripts/package.sh first" >&2
  exit 1
}
out="$build/reprotest"
rm -rf "$out"
mkdir -p "$out"
# Variations: all of reprotest's but user_group, which needs sudo (the project does not install
# it); packaging/tests/reproducible_test.sh builds as another user instead.
env -u CCACHE_DIR -u CCACHE_BASEDIR -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER \
  DEB_BUILD_OPTIONS="nocheck noddebs" \
  reprotest --verbosity 1 --store-dir "$out" --min-cpus 1 --vary=+all --vary=-user_group \
  "$dsc" -- null 2>&1 | tee "$build/reprotest.log"
exit "${PIPESTATUS[0]}"
