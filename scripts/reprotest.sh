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
# Variations: all of reprotest's, with the second build's user taken from the "nobody" account.
# domain_host needs unshare of the UTS namespace, which root has here.
env -u CCACHE_DIR -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER \
  DEB_BUILD_OPTIONS="nocheck noddebs" \
  reprotest --verbosity 1 --store-dir "$out" --min-cpus 1 \
  --vary=+all --vary=user_group.available+=nobody:nogroup \
  "$dsc" -- null 2>&1 | tee "$out/reprotest.log"
exit "${PIPESTATUS[0]}"
