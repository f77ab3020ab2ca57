#!/usr/bin/env bash
# Installs what is missing, builds the programs (into build-programs/, or $TAMU_BUILD), prepares
# a data directory (default ~/Tamutoki) and starts the clock there. The first time, a question
# comes before the data files are created: confirm it with Enter.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
datadir=${1:-$HOME/Tamutoki}

# Before anything is installed or built: without a display there is nothing to show the clock on.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "Tamutoki is a desktop program and no display was found (DISPLAY is not set)." >&2
    echo "Run this command inside a graphical session (or under Xvfb for a try)." >&2
    exit 1
fi

"$top/scripts/deps.sh" --programs

# The programs alone, in a folder of their own: the tests' build (scripts/test.sh) keeps its
# options and builds the rest.
export TAMU_BUILD=${TAMU_BUILD:-$top/build-programs}
echo "Building the programs in $TAMU_BUILD (a few minutes the first time)..."
mkdir -p "$TAMU_BUILD"
log=$TAMU_BUILD/build.log
# Ninja's "[done/total]" lines become a line at each quarter; the whole output goes to the log.
# Read by the shell, line by line as they come (Debian's awk reads its input in blocks, and the
# quarters came in bursts).
progress() {
    local line next=0 done total percent
    while IFS= read -r line; do
        [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
        done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
        ((total > 0)) || continue
        percent=$((100 * done / total))
        if ((percent >= next)); then
            echo "  $percent %"
            next=$((percent - percent % 25 + 25))
        fi
    done
}
if ! "$top/scripts/build.sh" -DBUILD_TESTING=OFF 2>&1 | tee "$log" | progress; then
    tail -n 30 "$log" >&2
    echo "The build failed; its whole output is in $log" >&2
    exit 1
fi

status=0
TAMUTOKI_PROGRAMS=$TAMU_BUILD/bin "$top/scripts/tamutoki-setup" "$datadir" || status=$?
# 3: declined at the question; tamutoki-setup has said that nothing was created.
((status == 0)) || exit "$status"
TAMUTOKI_DIR=$datadir TAMUTOKI_PROGRAMS=$TAMU_BUILD/bin "$top/scripts/tamutoki"
