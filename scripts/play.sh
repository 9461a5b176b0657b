#!/usr/bin/env bash
# Installs what is missing, builds, and starts the game from the staged tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
cd "$root/build/stage/wiesenfund"
exec ./wiesenfund "$@"
