#!/usr/bin/env bash
# Installs what is missing, then builds the Debian binary packages into build/packages/ (or the
# folder given): wiesenfund, wiesenfund-data, libkla0, libkla-dev and klaplay.
# Usage: scripts/package.sh [--help] [--version] [OUT_DIR]
# The sources are copied to OUT_DIR/work/wiesenfund-VERSION with packaging/debian as debian/,
# and debian/changelog is written from the version in the top-level CMakeLists.txt.
# A second run keeps that copy's build folder, so only what changed is rebuilt.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

version="$(sed -n 's/^project(wiesenfund VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
released="$(sed -n 's/^set(WF_RELEASE_DATE \([0-9-]*\))/\1/p' "$root/CMakeLists.txt")"
[[ -n "$version" && -n "$released" ]] || {
  echo "package.sh: no version or release date in CMakeLists.txt" >&2
  exit 1
}

case "${1:-}" in
--help | -h)
  sed -n '2,7s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
  exit 0
  ;;
--version)
  echo "package.sh (wiesenfund) $version"
  exit 0
  ;;
esac

"$root/scripts/setup.sh"
out="$(realpath -m "${1:-$root/build/packages}")"
work="$out/work"
src="$work/wiesenfund-$version"
mkdir -p "$work"

# A fresh copy of the sources, keeping the build folder of an earlier run.
kept=""
for dir in "$src"/obj-*; do
  if [[ -d "$dir" ]]; then
    kept="$work/$(basename "$dir")"
    rm -rf "$kept"
    mv "$dir" "$kept"
  fi
done
rm -rf "$src"
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ -e "$file" ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -xf - -C "$src"
else
  tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src"
fi
if [[ -n "$kept" ]]; then mv "$kept" "$src/"; fi

# debian/ from packaging/, its changelog from the one version of the tree.
cp -r "$root/packaging/debian" "$src/debian"
maintainer="$(sed -n 's/^Maintainer: //p' "$src/debian/control")"
cat >"$src/debian/changelog" <<TEXT
wiesenfund ($version) unstable; urgency=medium

  * Release $version.

 -- $maintainer  $(LC_ALL=C date -u -R -d "$released")
TEXT
# Without the player's sources there is no klaplay package.
if [[ ! -f "$src/tools/klaplay/CMakeLists.txt" ]]; then
  awk -v RS= -v ORS='\n\n' '!/^Package: klaplay\n/' "$src/debian/control" >"$src/debian/control.new"
  mv "$src/debian/control.new" "$src/debian/control"
  rm -f "$src/debian/klaplay."*
fi

rm -f "$out"/*.deb "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo
options=(-b -us -uc)
if [[ -n "$kept" ]]; then options+=(-nc); fi
(cd "$src" && DEB_BUILD_OPTIONS="nocheck noddebs parallel=$(nproc)" dpkg-buildpackage "${options[@]}")
mv "$work"/*.deb "$out/"
echo "packages in $out:"
ls -1 "$out"/*.deb
