#!/usr/bin/env bash
# Installs what is missing, builds (into build/ or $TAMU_BUILD), prepares a data directory
# (default ~/Tamutoki) and starts the clock there. The first time, a question comes before the
# data files are created: confirm it with Enter.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
datadir=${1:-$HOME/Tamutoki}
export TAMU_BUILD=${TAMU_BUILD:-$top/build}

"$top/scripts/deps.sh"
"$top/scripts/build.sh"

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "Tamutoki is a desktop program and no display was found (DISPLAY is not set)." >&2
    echo "Run this command inside a graphical session (or under Xvfb for a try)." >&2
    exit 1
fi

TAMUTOKI_PROGRAMS=$TAMU_BUILD/bin "$top/scripts/tamutoki-setup" "$datadir"
cd "$datadir"
nohup ./Tamuclock >/dev/null 2>&1 &
echo "Tamuclock runs in $datadir"
