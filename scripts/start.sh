#!/usr/bin/env bash
# Installs what is missing, builds, prepares a data directory (default ~/Tamutoki) and starts
# the clock there. The first time, Reset creates the data files: confirm it with Enter.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
datadir=${1:-$HOME/Tamutoki}

"$top/scripts/deps.sh"
"$top/scripts/build.sh"

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "Tamutoki is a desktop program: no display was found (DISPLAY is not set)." >&2
    echo "Run this command inside a graphical session, or under Xvfb for a try." >&2
    exit 1
fi

mkdir -p "$datadir"
for program in Tamuclock Tamunote Tamupict Reset; do
    ln -sfn "$top/build/bin/$program" "$datadir/$program"
done
cd "$datadir"
if [[ ! -f Tamu.dat ]]; then
    echo "First start in $datadir: Reset creates the data files (press Enter in its window)."
    ./Reset
fi
[[ -f Tamu.dat ]] || { echo "Reset was cancelled: no data files, so the clock cannot start." >&2; exit 1; }
nohup ./Tamuclock >/dev/null 2>&1 &
echo "Tamuclock runs in $datadir"
