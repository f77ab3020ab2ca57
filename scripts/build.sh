#!/usr/bin/env bash
# Configures (once, with the options given) and builds into build/ (or $TAMU_BUILD).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAMU_BUILD:-$top/build}
# The compiler cache (in the user's cache folder) keeps what an earlier build compiled, also in
# another clone: paths below the checkout's top are hashed relative to it.
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1
    # The tests' shared precompiled header: ccache hashes the header itself, not its time stamps.
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Options given (scripts/test.sh turns -DTAMU_WERROR=ON) apply to a folder configured before too.
[[ -f $build/build.ninja && $# -eq 0 ]] ||
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@"
cmake --build "$build"
