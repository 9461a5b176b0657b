#!/usr/bin/env bash
# Installs every Debian package the project needs, but only those that are missing.
# Package lists live in scripts/packages.d/*.list (one name per line, '#' starts a comment).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

wanted=()
for list in "$here"/packages.d/*.list; do
  while read -r line; do
    line="${line%%#*}"
    for pkg in $line; do wanted+=("$pkg"); done
  done <"$list"
done

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
updated=0
if ((${#missing[@]} == 0)); then
  echo "setup: all ${#wanted[@]} packages present"
else
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -o DPkg::Lock::Timeout=600 >/dev/null
  updated=1
  $sudo apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

# Packages the tests need that conflict with installed ones (PipeWire's ALSA plug-in conflicts
# with the PulseAudio server) are not installed but unpacked, in the version that matches the
# installed libraries, into a folder of their own that only the tests use. Listed in
# packages.d/unpacked.txt as "<package> <library package whose version it must match>".
unpacked_root=/usr/local/lib/wiesenfund-tests
while read -r package match; do
  [[ -n "$package" && "$package" != \#* ]] || continue
  version=$(dpkg-query -W -f='${Version}' "$match" 2>/dev/null || true)
  [[ -n "$version" ]] || { echo "setup: $match is not installed, $package not unpacked" >&2; exit 1; }
  target="$unpacked_root/$package"
  if [[ "$(cat "$target/VERSION" 2>/dev/null || true)" == "$version" ]]; then continue; fi
  echo "setup: unpacking $package $version into $target"
  ((updated)) || { $sudo apt-get update -o DPkg::Lock::Timeout=600 >/dev/null; updated=1; }
  download=$(mktemp -d)
  chmod 755 "$download"
  if ! (cd "$download" && apt-get download -o APT::Sandbox::User=root "$package=$version" >/dev/null); then
    # The tests that need it say so (and fail in CI); everything else can go on.
    echo "setup: WARNING: $package $version cannot be downloaded; its tests will not run" >&2
    rm -rf "$download"
    continue
  fi
  $sudo rm -rf "$target"
  $sudo mkdir -p "$target"
  $sudo dpkg-deb -x "$download"/"${package}"_*.deb "$target"
  echo "$version" | $sudo tee "$target/VERSION" >/dev/null
  rm -rf "$download"
done <"$here/packages.d/unpacked.txt"
