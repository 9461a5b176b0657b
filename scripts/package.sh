#!/usr/bin/env bash
# Installs what is missing, then builds the Debian packages into build/packages/ (or the folder
# given): wiesenfund, wiesenfund-data, libkla0, its plug-ins libkla0-plugin-alsa, -oss and
# -pulse, libkla-dev and klaplay, and the source package (OUT_DIR/work/*.dsc).
# Usage: scripts/package.sh [--help] [--version] [OUT_DIR]
# The sources are copied to OUT_DIR/work/wiesenfund-VERSION with packaging/debian as debian/.
# The version in packaging/debian/changelog must be the one in the top-level CMakeLists.txt.
# A second run keeps that copy's build folder, so only what changed is rebuilt.
# DEB_BUILD_OPTIONS is passed on; without it the build skips the tests ("nocheck").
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
  sed -n '2,9s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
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

# debian/ from packaging/. The changelog is kept there; it must name this version and date.
changelog="$root/packaging/debian/changelog"
logged="$(dpkg-parsechangelog -l "$changelog" -S Version)"
logged_date="$(LC_ALL=C date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%F)"
if [[ "$logged" != "$version" || "$logged_date" != "$released" ]]; then
  echo "package.sh: packaging/debian/changelog names $logged of $logged_date, but CMakeLists.txt" \
    "$version of $released: add a changelog entry for $version (dch -v $version)" >&2
  exit 1
fi
cp -r "$root/packaging/debian" "$src/debian"

# The source package, from the tree as it is before the kept build folder comes back.
rm -f "$out"/*.deb "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$work"/*.dsc "$work"/*.tar.*
(cd "$work" && dpkg-source -b "$(basename "$src")" >/dev/null)
if [[ -n "$kept" ]]; then mv "$kept" "$src/"; fi

# ccache's base_dir would hand the compiler relative source paths, which end up in the debug
# information and so in the Build IDs: such packages differ from every other build.
export CCACHE_BASEDIR=""
options=(-b -us -uc)
if [[ -n "$kept" ]]; then options+=(-nc); fi
(cd "$src" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-nocheck} noddebs parallel=$(nproc)" \
  dpkg-buildpackage "${options[@]}")
mv "$work"/*.deb "$out/"
echo "packages in $out:"
ls -1 "$out"/*.deb
