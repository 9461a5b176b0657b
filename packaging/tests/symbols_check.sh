#!/usr/bin/env bash
# The exports of the built libkla against its declarations and the Debian symbols file:
# every function declared KLA_API is exported, every export carries a version node and is
# listed in the symbols file with it, every listed symbol is still exported, and no dynamic
# relocation of the library names a function of its own (its own calls stay inside it).
# Usage: symbols_check.sh LIBRARY SYMBOLS_FILE VERSION HEADER...
set -euo pipefail
lib="$1"
symbols_file="$2"
version="$3"
shift 3

problems=0
problem() {
  echo "FAIL: $*" >&2
  problems=$((problems + 1))
}

# NAME@VERSION of every defined function, e.g. "COPY@KLA_0", and the version nodes themselves.
exported="$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWi]$/ {print $3}' | sed 's/@@*/@/' | sort)"
nodes="$(nm -D --defined-only "$lib" | awk '$2 == "A" {sub(/@.*/, "", $3); print $3 "@" $3}' | sort)"
[[ -n "$exported" ]] || problem "$lib exports no function"
[[ -n "$nodes" ]] || problem "$lib defines no version node (is sound/libkla.map given to the linker?)"

# Declared in the headers: the function names after KLA_API. The lists are compared as sorted
# sets with comm, one process per comparison rather than one per symbol, so the check stays quick
# on a busy machine.
declared="$(cat "$@" | grep -o '^KLA_API[^(]*(' | grep -o '[A-Za-z0-9_]*($' | tr -d '(' | sort -u)"
names="$(sed 's/@.*//' <<<"$exported" | sort -u)"
only_in() { comm -23 <(printf '%s\n' "$1" | sed '/^$/d') <(printf '%s\n' "$2" | sed '/^$/d'); }
while read -r name; do
  [[ -z "$name" ]] && continue
  problem "$name is declared KLA_API but not exported: a name outside the KLA_ prefix needs a line \"$name;\" in sound/libkla.map"
done <<<"$(only_in "$declared" "$names")"
while read -r name; do
  [[ -z "$name" ]] && continue
  problem "$name is exported but declared KLA_API in no public header"
done <<<"$(only_in "$names" "$declared")"

# Every export has a version node.
while read -r symbol; do
  [[ -z "$symbol" ]] && continue
  problem "$symbol has no KLA_ version node (see sound/libkla.map)"
done <<<"$(grep -v '@KLA_' <<<"$exported" || true)"

# The symbols file lists exactly the exports and the nodes.
listed="$(sed -n 's/^ \([^ ]*\) .*/\1/p' "$symbols_file" | sort -u)"
wanted="$(printf '%s\n%s\n' "$exported" "$nodes" | sort -u)"
while read -r symbol; do
  [[ -z "$symbol" ]] && continue
  problem "$symbol is exported but missing from $symbols_file: add the line \" $symbol $version\""
done <<<"$(only_in "$wanted" "$listed")"
while read -r symbol; do
  [[ -z "$symbol" ]] && continue
  problem "$symbol is listed in $symbols_file but no longer exported: programs built against it would break"
done <<<"$(only_in "$listed" "$wanted")"

# Relocations resolved at run time may name other libraries' functions only.
relocated="$(readelf -rW "$lib" | awk 'NF >= 5 && $1 ~ /^[0-9a-f]+$/ {print $5}' | sed 's/@.*//' | sort -u)"
inside="$(comm -12 <(sort -u <<<"$names") <(cat <<<"$relocated"))"
[[ -z "$inside" ]] ||
  problem "$lib calls its own exports through relocations another library can take over: $(echo $inside)"

if ((problems)); then
  echo "$problems problem(s) with the exports of $lib" >&2
  exit 1
fi
echo "ok: $(wc -l <<<"$exported") exports, all versioned ($(echo $nodes)), all in $(basename "$symbols_file"), no self-relocations"
