#!/usr/bin/env bash
# Configures (once) and builds into build/ (or $TAMU_BUILD).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAMU_BUILD:-$top/build}
[[ -f $build/build.ninja ]] || cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build"
