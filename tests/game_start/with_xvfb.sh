#!/usr/bin/env bash
# Runs a command under a private Xvfb. Usage: with_xvfb.sh WORK_DIR COMMAND...
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/xvfb_lib.sh"
work="$1"
shift
mkdir -p "$work"
trap stop_xvfb EXIT
start_xvfb "$work"
"$@"
