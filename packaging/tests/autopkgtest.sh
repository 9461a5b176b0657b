#!/usr/bin/env bash
# The packages' own tests (packaging/debian/tests) in a clean Debian 12 chroot with autopkgtest:
# the base chroot is made once with debootstrap and kept in CHROOT_CACHE (default
# /var/cache/wiesenfund/bookworm-chroot); each run works on a fresh copy. First, in another
# copy, libkla-dev and libkla0 are installed without recommends, which must bring in neither
# ALSA's nor the sound server's client library.
# Runs as root; needs the network to reach the Debian mirror.
# Usage: autopkgtest.sh [BUILD_DIR]   (the packages and the source package are in BUILD_DIR/packages)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
packages="$build/packages"
cache="${CHROOT_CACHE:-/var/cache/wiesenfund}"
base="$cache/bookworm-chroot"
archives="$cache/apt-archives" # downloaded .debs, kept between runs
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || fail "runs as root (debootstrap, chroot, mounts)"
dsc="$(ls "$packages"/work/*.dsc 2>/dev/null | head -1)"
[[ -n "$dsc" ]] || fail "no source package in $packages/work: run scripts/package.sh first"
debs=("$packages"/*.deb)

if [[ ! -x "$base/usr/bin/apt-get" ]]; then
  echo "-- making the base chroot $base with debootstrap (once)"
  rm -rf "$base.tmp"
  mkdir -p "$cache"
  debootstrap --variant=minbase bookworm "$base.tmp" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    fail "debootstrap failed: $(tail -5 "$cache/debootstrap.log")"
  mv "$base.tmp" "$base"
fi
mkdir -p "$archives/partial"

work="$(mktemp -d /tmp/wiesenfund-autopkgtest.XXXXXX)"
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# fresh_chroot DIR: a copy of the base with the host's kernel file systems and the kept archive.
fresh_chroot() {
  local dir="$1" fs
  cp -a "$base" "$dir"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  for fs in proc sys dev dev/pts; do
    mount --bind "/$fs" "$dir/$fs"
    mounts+=("$dir/$fs")
  done
  mount --bind "$archives" "$dir/var/cache/apt/archives"
  mounts+=("$dir/var/cache/apt/archives")
}

echo "-- libkla-dev and libkla0 without recommends: no ALSA, no sound server client"
plain="$work/plain"
fresh_chroot "$plain"
mkdir -p "$plain/debs"
library=("$packages"/libkla0_*.deb "$packages"/libkla-dev_*.deb)
cp "${library[@]}" "$plain/debs/"
chroot "$plain" apt-get update >"$work/plain-update.log" 2>&1 || fail "apt-get update failed"
chroot "$plain" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  "${library[@]/#$packages//debs}" >"$work/plain-install.log" 2>&1 ||
  fail "installing libkla-dev failed: $(tail -10 "$work/plain-install.log")"
chroot "$plain" dpkg-query -W -f='${Package} ${Status}\n' >"$work/plain-installed.txt"
pulled="$(grep -E '^(libasound2|libpulse0) .*installed' "$work/plain-installed.txt" || true)"
[[ -z "$pulled" ]] || fail "libkla-dev and libkla0 pulled in: $pulled"
echo "   neither libasound2 nor libpulse0 installed ($(grep -c ' installed' "$work/plain-installed.txt") packages in all)"

echo "-- autopkgtest (chroot server), log: $build/autopkgtest/log"
testbed="$work/testbed"
fresh_chroot "$testbed"
out="$build/autopkgtest"
rm -rf "$out"
status=0
autopkgtest --output-dir "$out" --no-built-binaries "${debs[@]}" "$dsc" -- chroot "$testbed" \
  >"$work/autopkgtest.txt" 2>&1 || status=$?
cat "$out/summary" 2>/dev/null || true
((status == 0)) || fail "autopkgtest ended with $status: $(tail -30 "$work/autopkgtest.txt")"
echo "ok: libkla without ALSA and the sound server; autopkgtest passed"
