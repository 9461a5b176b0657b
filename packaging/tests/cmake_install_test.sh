#!/usr/bin/env bash
# `cmake --install` into a DESTDIR under a prefix other than the configured one: the tree is
# complete, its links resolve inside it, nothing points back into the build folder, the
# launcher and kla.pc follow the prefix, and a program builds against the tree through
# pkg-config and plays through the installed plug-ins.
# Usage: cmake_install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION
set -euo pipefail
build="$1"
source_dir="$2"
work="$3"
version="$4"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=/opt/wiesenfund-relocated
destdir="$work/destdir"
tree="$destdir$prefix"
rm -rf "$work"
mkdir -p "$work"
DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  fail "cmake --install failed: $(tail -5 "$work/install.log")"

libdir="$(dirname "$(find "$tree" -name 'libkla.so.0' ! -path '*/games/*' -print -quit)")"
[[ -d "$libdir" ]] || fail "no libkla.so.0 installed"
game="$tree/lib/games/wiesenfund"

# Everything the game and library users need is there.
expected=(
  "$tree/games/wiesenfund"
  "$game/wiesenfund/wiesenfund"
  "$game/wiesenfund/data/Hintergrund.mp3"
  "$game/wiesenfund/data/Ostern.bmp"
  "$game/vadazu0.10/lib/libkla.so.0"
  "$libdir/libkla.so"
  "$tree/include/kla/kla.h"
  "$tree/include/kla/plugin.h"
  "$libdir/pkgconfig/kla.pc"
  "$tree/share/applications/de.wiesenfund.wiesenfund.desktop"
  "$tree/share/metainfo/de.wiesenfund.wiesenfund.metainfo.xml"
  "$tree/share/icons/hicolor/scalable/apps/de.wiesenfund.wiesenfund.svg"
  "$tree/share/icons/hicolor/48x48/apps/de.wiesenfund.wiesenfund.png"
  "$tree/share/man/man6/wiesenfund.6"
)
for plugin in alsa dsp arts; do
  expected+=("$libdir/kla/plugins/libplug-$plugin.so" "$game/vadazu0.10/lib/libplug-$plugin.so")
done
for path in "${expected[@]}"; do
  [[ -e "$path" ]] || fail "missing or a broken link: ${path#"$destdir"}"
done
[[ "$(find "$tree" -name '*.bmp' -o -name '*.mp3' | wc -l)" == 14 ]] ||
  fail "not 14 pictures and pieces of music"

# Links are relative and stay inside the tree; nothing names the build folder.
dangling="$(find "$tree" -xtype l)"
[[ -z "$dangling" ]] || fail "dangling links: $dangling"
absolute="$(find "$tree" -type l -lname '/*')"
[[ -z "$absolute" ]] || fail "absolute links: $absolute"
# (Programs carry the build folder only in their debugging information, never in a run path.)
while IFS= read -r -d '' file; do
  if [[ "$(head -c 4 "$file")" == $'\x7fELF' ]]; then
    ! objdump -p "$file" | grep -E 'R(UN)?PATH' | grep -qF "$build" ||
      fail "${file#"$destdir"} has a run path into the build folder"
  elif grep -qF "$build" "$file"; then
    fail "${file#"$destdir"} names the build folder"
  fi
done < <(find "$tree" -type f -print0)
runpath="$(objdump -p "$game/wiesenfund/wiesenfund" | awk '$1 == "RUNPATH" || $1 == "RPATH" {print $2}')"
[[ "$runpath" == '$ORIGIN/../vadazu0.10/lib' ]] || fail "the game's run path is '$runpath'"
objdump -p "$libdir/libkla.so.0" | grep -Eq 'SONAME +libkla\.so\.0$' || fail "no soname libkla.so.0"
# The library exports exactly the functions its installed headers declare (the linker's own
# markers such as _end aside; the version node after "@" left out).
nm -D --defined-only "$libdir/libkla.so.0" | awk '$2 ~ /^[TWVDBRi]$/ && $3 !~ /^_/ {print $3}' |
  sed 's/@.*//' | sort >"$work/exports.txt"
cat "$tree"/include/kla/*.h | grep -o '^KLA_API[^(]*(' | grep -o '[A-Za-z0-9_]*($' | tr -d '(' |
  sort >"$work/declared.txt"
differ="$(comm -3 "$work/exports.txt" "$work/declared.txt")"
[[ -z "$differ" && -s "$work/exports.txt" ]] ||
  fail "exports of libkla.so.0 (left) and the API (right) differ: $differ"
# The game finds the engine of its own tree.
ldd "$game/wiesenfund/wiesenfund" | grep -F "libkla.so.0 => $game/" >/dev/null ||
  fail "the game does not load the tree's engine: $(ldd "$game/wiesenfund/wiesenfund" | grep kla)"

# The launcher answers for the tree it lies in.
[[ "$("$tree/games/wiesenfund" --version)" == "wiesenfund $version" ]] ||
  fail "--version: $("$tree/games/wiesenfund" --version)"
"$tree/games/wiesenfund" --help >"$work/help.txt"
for want in "$game/wiesenfund" "$tree/share/games/wiesenfund/data" "$libdir/kla/plugins"; do
  grep -qxF "  $want" "$work/help.txt" || fail "--help does not name $want"
done

desktop-file-validate "$tree/share/applications/de.wiesenfund.wiesenfund.desktop" ||
  fail "desktop entry is not valid"
appstreamcli validate --no-net "$tree/share/metainfo/de.wiesenfund.wiesenfund.metainfo.xml" \
  >"$work/metainfo.txt" || fail "metainfo: $(cat "$work/metainfo.txt")"

# kla.pc carries the prefix given at install time; a program builds from it alone.
pc() { PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --define-variable=prefix="$tree" "$@" kla; }
grep -qx "prefix=$prefix" "$libdir/pkgconfig/kla.pc" || fail "kla.pc: $(head -1 "$libdir/pkgconfig/kla.pc")"
[[ "$(pc --variable=plugindir)" == "$libdir/kla/plugins/" ]] ||
  fail "plugindir: $(pc --variable=plugindir)"
[[ "$(pc --modversion)" == "$version" ]] || fail "kla.pc version: $(pc --modversion)"
# The headers stand alone, in C and in C++, and also as <kla/kla.h>.
printf '#include <kla.h>\n#include <plugin.h>\n#include <kla/kla.h>\nint main(void) { return 0; }\n' \
  >"$work/headers.c"
cp "$work/headers.c" "$work/headers.cpp"
cc -std=c99 -pedantic -Wall -Wextra -Werror $(pc --cflags) -I"$tree/include" "$work/headers.c" \
  -o "$work/headers-c" || fail "the installed headers do not build as C99"
c++ -std=c++11 -pedantic -Wall -Wextra -Werror $(pc --cflags) -I"$tree/include" "$work/headers.cpp" \
  -o "$work/headers-cpp" || fail "the installed headers do not build as C++"
cp "$source_dir"/examples/play_file.c "$source_dir"/examples/common.h "$work/"
# shellcheck disable=SC2046 # the flags are words
(cd "$work" && cc -std=c11 -Wall -Werror play_file.c $(pc --cflags --libs) -o play_file) ||
  fail "an example does not build against the installed tree"
(cd "$work" && LD_LIBRARY_PATH="$libdir" KLA_ALSA_DEVICE=null ./play_file \
  "$source_dir/tests/loaders/corpus/mp3/stereo-44100.mp3" "$(pc --variable=plugindir)") \
  >"$work/play.txt" 2>&1 || fail "the example did not play: $(cat "$work/play.txt")"
LD_LIBRARY_PATH="$libdir" ldd "$work/play_file" | grep -qF "libkla.so.0 => $libdir/" ||
  fail "the example did not use the installed library"
echo "ok: installed under $prefix"
