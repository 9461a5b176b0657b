#!/usr/bin/env bash
# Builds the packages a second time from the source package, with everything a build may
# depend on by accident made different, and compares the .debs byte for byte with those of
# the first build (scripts/package.sh). What the second build changes:
#   build path    another, deeper folder with another name
#   time          the clock 398 days ahead (faketime)
#   umask         0002 instead of the caller's
#   locale        de_DE.UTF-8 (made with localedef if missing), LANGUAGE=de
#   time zone     Pacific/Chatham (UTC+13:45) instead of the caller's
#   user, home    an unprivileged user "nobody", HOME that does not exist
#   kernel, aslr  another reported kernel and no address-space randomisation (setarch)
#   file order    the source tree seen through disorderfs, directory entries reversed
#   compiler cache none (CCACHE_DISABLE), while the first build may use ccache
# The number of build jobs is not varied here (it would double the time on a small machine);
# scripts/reprotest.sh varies it along with the rest.
# Usage: reproducible_test.sh [BUILD_DIR]   (the first build's .debs are in BUILD_DIR/packages;
# the second build's packages and log are left in BUILD_DIR/reproducible)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
packages="$build/packages"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "runs as root: it builds as another user and mounts disorderfs"
dsc="$(ls "$packages"/work/*.dsc 2>/dev/null | head -1)"
[[ -n "$dsc" ]] || fail "no source package in $packages/work: run scripts/package.sh first"
first=("$packages"/*.deb)
((${#first[@]} == 8)) || fail "expected the 8 packages of the first build in $packages, found ${#first[@]}"

work="$(mktemp -d /tmp/wiesenfund-repro.XXXXXX)"
mounted=""
cleanup() {
  if [[ -n "$mounted" ]]; then fusermount -u "$mounted" 2>/dev/null || umount "$mounted" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The second tree: unpacked somewhere else, owned by "nobody", seen through disorderfs.
plain="$work/plain"
mkdir -p "$plain"
dpkg-source -x "$dsc" "$plain/src" >"$work/dpkg-source.log"
view="$work/an/other/build/path/wiesenfund-second"
mkdir -p "$view"
chown -R nobody: "$work"
chmod 755 "$work"
disorderfs --reverse-dirents=yes --multi-user=yes "$plain/src" "$view" >"$work/disorderfs.log" 2>&1 ||
  fail "disorderfs could not mount: $(cat "$work/disorderfs.log")"
mounted="$view"

locale -a | grep -qix 'de_DE.utf8' || localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
  fail "cannot make the locale de_DE.UTF-8"

echo "-- second build in $view (log: $work/build.log)"
status=0
(cd "$view" && umask 0002 && runuser -u nobody -- env -i \
  PATH=/usr/local/bin:/usr/bin:/bin HOME=/nonexistent/home LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 \
  LANGUAGE=de TZ=Pacific/Chatham CCACHE_DISABLE=1 DEB_BUILD_OPTIONS="nocheck noddebs parallel=$(nproc)" \
  setarch "$(uname -m)" -R --uname-2.6 \
  faketime -f '+398d' dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 || status=$?
# The second build's packages and log are kept for a closer look (e.g. with diffoscope).
kept="$build/reproducible"
rm -rf "$kept"
mkdir -p "$kept"
cp "$work/build.log" "$kept/"
((status == 0)) || fail "the second build failed: $(tail -20 "$work/build.log")"
cp "$view"/../*.deb "$kept/"

echo "-- comparing"
differ=0
for deb in "${first[@]}"; do
  name="$(basename "$deb")"
  second="$view/../$name"
  if [[ ! -f "$second" ]]; then
    echo "  $name: missing from the second build"
    differ=1
  elif cmp -s "$deb" "$second"; then
    echo "  $name: identical"
  else
    echo "  $name: DIFFERS"
    differ=1
    # Name the files inside that differ.
    for side in first second; do
      mkdir -p "$work/x/$side"
      if [[ $side == first ]]; then file="$deb"; else file="$second"; fi
      dpkg-deb -R "$file" "$work/x/$side/${name%.deb}"
    done
    (cd "$work/x" && diff -rq "first/${name%.deb}" "second/${name%.deb}" | sed 's/^/    /') || true
  fi
done
((differ == 0)) || fail "the two builds differ (see above)"
echo "ok: all ${#first[@]} packages are identical"
