#!/usr/bin/env bash
# Configures (once, with the options given) and builds into build/ (or $TAMU_BUILD).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAMU_BUILD:-$top/build}
# Options given (scripts/test.sh turns -DTAMU_WERROR=ON) apply to a folder configured before too.
[[ -f $build/build.ninja && $# -eq 0 ]] || cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build"
