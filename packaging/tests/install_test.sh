#!/usr/bin/env bash
# The packages as a user gets them: build them, check them with lintian (every tag it reports
# must be explained in packaging/README.md) and the desktop validators, check that a second
# build gives the same bytes (reproducible_test.sh), install them with apt-get, play the installed game through its launcher as an
# ordinary user from an unrelated folder, build and run the examples against the installed
# development package, then purge everything and check that no file is left.
# Runs as root (CI does); it installs on this machine and removes again what it installed.
# Usage: install_test.sh [BUILD_DIR]   (default build/; packages go to BUILD_DIR/packages)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
packages="$build/packages"
work="$build/install-test"
source "$root/tests/game_start/xvfb_lib.sh"

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then exec sudo bash "${BASH_SOURCE[0]}" "$build"; fi
  echo "install_test.sh: installs packages, so it runs as root (or with sudo)" >&2
  exit 1
fi

player=wfplayer # the ordinary user who plays the installed game
created_player=""
names=()
home=""
installed=""
GAME_PID=""
WATCH_PID=""
cleanup() {
  if [[ -n "$GAME_PID" ]]; then kill "$GAME_PID" 2>/dev/null || true; fi
  if [[ -n "$WATCH_PID" ]]; then kill "$WATCH_PID" 2>/dev/null || true; fi
  stop_xvfb
  if [[ -n "$installed" ]]; then
    mv "$work/aside/"*.mp3 /usr/share/games/wiesenfund/data/ 2>/dev/null || true
    apt-get purge -y -o DPkg::Lock::Timeout=600 "${names[@]}" >/dev/null 2>&1 || true
  fi
  if [[ -n "$created_player" ]]; then userdel "$player" 2>/dev/null || true; fi
  if [[ -n "$home" ]]; then rm -rf "$home"; fi
}
trap cleanup EXIT

step() { echo "-- $*"; }

rm -rf "$work"
mkdir -p "$work"

# ---- Build and check the packages ------------------------------------------------------------
step "building the packages"
bash "$root/scripts/package.sh" "$packages" >"$work/package.log" 2>&1 ||
  fail "package.sh failed: $(tail -20 "$work/package.log")"
debs=("$packages"/*.deb)
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
# Every package the project ships; a missing one fails here, before anything is skipped.
shipped=(wiesenfund wiesenfund-data libkla0 libkla0-plugin-alsa libkla0-plugin-oss
  libkla0-plugin-pulse libkla-dev klaplay)
for want in "${shipped[@]}"; do
  [[ " ${names[*]} " == *" $want "* ]] || fail "no $want package among ${names[*]}"
done
((${#names[@]} == ${#shipped[@]})) || fail "packages ${names[*]}, expected ${shipped[*]}"
deb_of() { echo "$packages/${1}_"*.deb; }

step "lintian, every tag explained in packaging/README.md"
dsc="$(echo "$packages"/work/*.dsc)"
lintian --fail-on error,warning -E --pedantic -I --display-experimental "$dsc" "${debs[@]}" \
  >"$work/lintian.txt" 2>&1 || fail "lintian reports errors or warnings: $(cat "$work/lintian.txt")"
cat "$work/lintian.txt"
unexplained="$(sed -n 's/^[EWIPXO]: [^:]*: \([a-z0-9+.-]*\).*/\1/p' "$work/lintian.txt" | sort -u |
  while read -r tag; do grep -qF "\`$tag\`" "$root/packaging/README.md" || echo "$tag"; done)"
[[ -z "$unexplained" ]] || fail "lintian tags not explained in packaging/README.md: $unexplained"

step "the library and its development files need neither ALSA nor the sound server"
for name in libkla0 libkla-dev; do
  depends="$(dpkg-deb -f "$(deb_of "$name")" Depends)"
  [[ "$depends" != *libasound* && "$depends" != *libpulse* ]] || fail "$name depends on $depends"
done

step "a second build, everything varied, gives the same bytes"
bash "$root/packaging/tests/reproducible_test.sh" "$build" | tee "$work/reproducible.txt" ||
  fail "the packages are not reproducible"

step "desktop entry and metainfo"
unpacked="$work/unpacked"
mkdir -p "$unpacked"
dpkg-deb -x "$packages"/wiesenfund_*.deb "$unpacked"
desktop="$(echo "$unpacked"/usr/share/applications/*.desktop)"
desktop-file-validate "$desktop" || fail "desktop entry is not valid"
grep -qx 'Name=Wiesenfund 3D' "$desktop" || fail "desktop entry has no Name=Wiesenfund 3D"
appstreamcli validate --no-net --pedantic "$unpacked"/usr/share/metainfo/*.metainfo.xml ||
  fail "metainfo is not valid"

# Left over from an interrupted run, they would hide files that purge leaves behind.
for name in "${names[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)"
  if [[ -n "$status" && "$status" != *not-installed ]]; then
    apt-get purge -y -o DPkg::Lock::Timeout=600 "$name" >/dev/null
  fi
done

# Every path the packages hold, and whether it was there before they came.
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed 's|^\./|/|; s|/$||' | grep -v '^/$' | sort -u >"$work/paths.txt"
while read -r path; do
  if [[ -e "$path" || -L "$path" ]]; then echo "$path"; fi
done <"$work/paths.txt" >"$work/present-before.txt"

# apt_install LOG DEB...: installs the package files with what they need from the archive.
apt_install() {
  local log="$work/$1"
  shift
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "$@" >"$log" 2>&1 || fail "apt-get install failed: $(tail -20 "$log")"
}

step "installing the game with apt-get: wiesenfund, its data, libkla0 and its plug-ins"
installed=1
apt_install apt-install-game.log "$(deb_of wiesenfund)" "$(deb_of wiesenfund-data)" \
  "$(deb_of libkla0)" "$(deb_of libkla0-plugin-alsa)" "$(deb_of libkla0-plugin-oss)" \
  "$(deb_of libkla0-plugin-pulse)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
plugindir="/usr/lib/$multiarch/kla/plugins/"

# ---- The installed game, read-only, owned by root ---------------------------------------------
step "installed tree: owned by root, read-only for others"
owned="$(find /usr/lib/games/wiesenfund /usr/share/games/wiesenfund "/usr/lib/$multiarch/kla" \
  /usr/games/wiesenfund \( ! -user root -o ! -group root -o -perm /022 \) ! -type l)"
[[ -z "$owned" ]] || fail "not root's or writable by others: $owned"
snapshot() {
  find /usr/lib/games/wiesenfund /usr/share/games/wiesenfund "/usr/lib/$multiarch/kla" \
    -printf '%p %y %s %T@ %l\n' | sort
}
snapshot >"$work/tree-before.txt"

step "an ordinary user"
if ! id "$player" >/dev/null 2>&1; then
  useradd --system --no-create-home --shell /usr/sbin/nologin "$player"
  created_player=1
fi
# The player's folders live where any user can reach them, whoever owns the checkout.
home="$(mktemp -d /tmp/wiesenfund-player.XXXXXX)"
chmod 755 "$home"
elsewhere="$home/somewhere/else" # an unrelated current folder
mkdir -p "$elsewhere" "$home/tmp" "$home/run"
chmod 700 "$home/run"
chown -R "$player:" "$home"
# The user's PATH and runtime folder as a Debian login gives them, so the launcher is found in
# /usr/games and the sound server's client keeps its files out of TMPDIR.
as_player() {
  (cd "$elsewhere" && runuser -u "$player" -- env -i HOME="$home" TMPDIR="$home/tmp" \
    XDG_RUNTIME_DIR="$home/run" PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games \
    "$@")
}

step "launcher: --help, --version"
as_player wiesenfund --version >"$work/version.txt"
[[ "$(cat "$work/version.txt")" == "wiesenfund $(dpkg-query -W -f='${Version}' wiesenfund)" ]] ||
  fail "--version says '$(cat "$work/version.txt")'"
as_player wiesenfund --help >"$work/help.txt"
for want in "Pfeiltasten" "arrows = turn view" "KLA_ALSA_DEVICE" "wiesenfund --device alsa:pulse" "WIESENFUND_SEED" \
  "/usr/lib/games/wiesenfund/wiesenfund" "/usr/share/games/wiesenfund/data" "$plugindir"; do
  grep -qF -- "${want%/}" "$work/help.txt" || fail "--help does not mention $want"
done
man_page="/usr/share/man/man6/wiesenfund.6.gz"
[[ -f "$man_page" ]] || fail "no manual page $man_page"

step "playing the installed game as $player from $elsewhere"
start_xvfb "$work"
# Watch where the loaders put their temporary files.
inotifywait -m -e create -e delete --format '%e %f' "$home/tmp" >"$work/tmp-events.txt" \
  2>"$work/inotify.log" &
WATCH_PID=$!
wait_for 10 grep -q "Watches established" "$work/inotify.log" || fail "inotifywait did not start"

dump="$home/console.txt"
play() {
  as_player DISPLAY="$DISPLAY" KLA_ALSA_DEVICE=null WIESENFUND_SEED=20260403 \
    WIESENFUND_CONSOLE_DUMP="$dump" wiesenfund "$@"
}
console_line() { sed -n "${1}p" "$dump" 2>/dev/null; }
console_has() { [[ "$(console_line "$1")" == "$2" ]]; }
start_prompt="Taste druecken!$(printf '%52s' '')Press a key!"
fail_prompt="Taste druecken$(printf '%53s' '')Press a key!"
init="                           Init ... "

play >"$work/game-stdout.txt" 2>"$work/game-stderr.txt" &
GAME_PID=$!
wait_for 20 has_window '^Wiesenfund 3D - Konsole' ||
  fail "no console window; stderr: $(tail -3 "$work/game-stderr.txt")"
console="$(window_named '^Wiesenfund 3D - Konsole')"
wait_for 30 console_has 27 "$start_prompt" ||
  fail "no start prompt; line 25: '$(console_line 25)'; stderr: $(tail -3 "$work/game-stderr.txt")"
[[ "$(console_line 25)" == "${init}123ABCDEFGHIJK ok!" ]] ||
  fail "console line 25: '$(console_line 25)'"
screenshot "$console" "$work/console.png"
xdotool key --window "$console" space
title='^0 gefundene Eier!    31 Resteier$'
wait_for 20 has_window "$title" || fail "the title never counted the eggs"
game="$(window_named "$title")"
sleep 1 # a few frames, so that the screenshot shows the garden
screenshot "$game" "$work/game.png"
status=0
xdotool keydown --window "$game" Escape
wait "$GAME_PID" || status=$?
GAME_PID=""
((status == 0)) || fail "ESC in the installed game ended with $status"

step "temporary files: in TMPDIR, and removed"
kill "$WATCH_PID"
wait "$WATCH_PID" 2>/dev/null || true
WATCH_PID=""
for kind in CREATE DELETE; do
  n="$(grep -c "^$kind tmpfilemp3.*\.wav$" "$work/tmp-events.txt" || true)"
  ((n == 3)) || fail "$n temporary files seen ($kind) in TMPDIR, expected 3: $(cat "$work/tmp-events.txt")"
done
[[ -z "$(ls -A "$home/tmp")" ]] || fail "left in TMPDIR: $(ls -A "$home/tmp")"
[[ -z "$(ls -A "$elsewhere")" ]] || fail "left in the current folder: $(ls -A "$elsewhere")"
snapshot >"$work/tree-after.txt"
diff "$work/tree-before.txt" "$work/tree-after.txt" || fail "the game changed its install folder"

step "failures on standard error: no display"
status=0
as_player KLA_ALSA_DEVICE=null wiesenfund >/dev/null 2>"$work/nodisplay-stderr.txt" || status=$?
((status != 0)) || fail "without a display the game ended with 0"
grep -qF "cannot open the intro console (no X display?)" "$work/nodisplay-stderr.txt" ||
  fail "without a display, stderr says: '$(cat "$work/nodisplay-stderr.txt")'"

step "failures on standard error: a missing sound file"
mkdir -p "$work/aside"
mv /usr/share/games/wiesenfund/data/Eierfund.mp3 "$work/aside/"
rm -f "$dump"
play >/dev/null 2>"$work/nosound-stderr.txt" &
GAME_PID=$!
wait_for 30 console_has 26 "$fail_prompt" || fail "no failure prompt; line 25: '$(console_line 25)'"
console="$(window_named '^Wiesenfund 3D - Konsole')"
status=0
xdotool keydown --window "$console" space
wait "$GAME_PID" || status=$?
GAME_PID=""
mv "$work/aside/Eierfund.mp3" /usr/share/games/wiesenfund/data/
((status == 1)) || fail "a missing sound file ended with $status, expected 1"
[[ "$(console_line 25)" == "${init}12error: kla_Load_MP3File() !" ]] ||
  fail "console line 25: '$(console_line 25)'"
grep -qxF "error: kla_Load_MP3File() !" "$work/nosound-stderr.txt" ||
  fail "a missing sound file, stderr says: '$(cat "$work/nosound-stderr.txt")'"
stop_xvfb

# ---- The library for other programs ------------------------------------------------------------
step "installing the developer packages with apt-get: libkla-dev, klaplay"
apt_install apt-install-dev.log "$(deb_of libkla-dev)" "$(deb_of klaplay)"
for name in "${names[@]}"; do dpkg -L "$name" >"$work/dpkg-L-$name.txt"; done

# ---- The installed library -----------------------------------------------------------------
step "library: soname, exports, pkg-config"
lib="/usr/lib/$multiarch/libkla.so.0"
objdump -p "$lib" | grep -Eq 'SONAME +libkla\.so\.0$' || fail "$lib has no soname libkla.so.0"
[[ "$(readlink -f "/usr/lib/$multiarch/libkla.so")" == "$(readlink -f "$lib")" ]] ||
  fail "libkla.so is not the development link to libkla.so.0"
# Every exported function is declared in the installed headers (the linker's own markers such as
# _end aside) and carries the version node KLA_0.
nm -D --defined-only "$lib" | awk '$2 ~ /^[TWVDBRi]$/ && $3 !~ /^_/ {print $3}' >"$work/exports-versioned.txt"
unversioned="$(grep -v '@@*KLA_0$' "$work/exports-versioned.txt" || true)"
[[ -z "$unversioned" ]] || fail "exports of libkla.so.0 without the version KLA_0: $unversioned"
sed 's/@.*//' "$work/exports-versioned.txt" | sort >"$work/exports.txt"
cat /usr/include/kla/*.h | grep -o '^KLA_API[^(]*(' | grep -o '[A-Za-z0-9_]*($' | tr -d '(' |
  sort >"$work/declared.txt"
differ="$(comm -3 "$work/exports.txt" "$work/declared.txt")"
[[ -z "$differ" ]] || fail "exports of libkla.so.0 (left) and the API (right) differ: $differ"
[[ -s "$work/exports.txt" ]] || fail "libkla.so.0 exports nothing"
[[ "$(pkg-config --variable=plugindir kla)" == "$plugindir" ]] ||
  fail "plugindir is '$(pkg-config --variable=plugindir kla)'"
for plugin in alsa dsp arts; do
  [[ -f "${plugindir}libplug-$plugin.so" ]] || fail "no libplug-$plugin.so in $plugindir"
done
[[ "$(pkg-config --modversion kla)" == "$(dpkg-query -W -f='${Version}' libkla-dev)" ]] ||
  fail "kla.pc version differs from the package's"

# ---- Examples against the installed development package ---------------------------------------
step "examples built with pkg-config alone and run as $player"
examples="$home/examples"
mkdir -p "$examples"
cp /usr/share/doc/libkla-dev/examples/* "$examples/"
gunzip -f "$examples"/*.gz 2>/dev/null || true
sox -n -r 44100 -c 2 -b 16 "$examples/tone.wav" synth 1 sine 440 vol 0.5
lame --quiet "$examples/tone.wav" "$examples/tone.mp3"
oggenc --quiet "$examples/tone.wav" -o "$examples/tone.ogg"
chown -R "$player:" "$examples"
for example in play_file mix_sounds master_callback; do
  # shellcheck disable=SC2046 # the flags are words
  (cd "$examples" && cc -std=c11 -Wall -Werror "$example.c" $(pkg-config --cflags --libs kla) \
    -o "$example") || fail "$example does not build against the installed package"
  for sound in tone.wav tone.mp3 tone.ogg; do
    out="$work/$example-$sound.txt"
    (cd "$examples" && runuser -u "$player" -- env -i HOME="$home" KLA_ALSA_DEVICE=null \
      "./$example" "$sound" "$plugindir") >"$out" 2>&1 || fail "$example $sound: $(cat "$out")"
    grep -q "^output: " "$out" || fail "$example $sound opened no output: $(cat "$out")"
  done
done
grep -q "played" "$work/play_file-tone.ogg.txt" || fail "play_file did not play"
grep -q "mixed up to [123] sounds" "$work/mix_sounds-tone.wav.txt" ||
  fail "mix_sounds: $(cat "$work/mix_sounds-tone.wav.txt")"
grep -q "buffers went through the callback" "$work/master_callback-tone.mp3.txt" ||
  fail "master_callback: $(cat "$work/master_callback-tone.mp3.txt")"
leftover="$(find "$examples" -name 'tmpfile*')"
[[ -z "$leftover" ]] || fail "temporary files left: $leftover"

step "klaplay"
command -v klaplay >/dev/null || fail "klaplay is not on PATH after installing its package"
klaplay --version | grep -qF "$(dpkg-query -W -f='${Version}' klaplay)" ||
  fail "klaplay --version: $(klaplay --version)"
klaplay --help >/dev/null || fail "klaplay --help failed"
[[ -f /usr/share/man/man1/klaplay.1.gz ]] || fail "no manual page klaplay(1)"
(cd "$examples" && runuser -u "$player" -- env -i HOME="$home" KLA_ALSA_DEVICE=null \
  klaplay tone.wav) >"$work/klaplay.txt" 2>&1 || fail "klaplay tone.wav: $(cat "$work/klaplay.txt")"

# ---- Purge: nothing may be left -------------------------------------------------------------
step "purging"
apt-get purge -y -o DPkg::Lock::Timeout=600 "${names[@]}" >"$work/apt-purge.log" 2>&1 ||
  fail "apt-get purge failed: $(tail -20 "$work/apt-purge.log")"
installed=""
left=""
while read -r path; do
  if [[ -e "$path" || -L "$path" ]] && ! grep -qxF "$path" "$work/present-before.txt"; then
    left+="$path "
  fi
done <"$work/paths.txt"
[[ -z "$left" ]] || fail "left after purge: $left"
echo "ok: packages built, installed, played, purged"
