#!/usr/bin/env bash
# Builds the store's fuzz targets with clang and runs each for the given seconds (default 60),
# starting from the committed seed corpus. A longer run: scripts/fuzz.sh 3600
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${TAMU_FUZZ_BUILD:-$top/build-fuzz}

launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
[[ -f $build/build.ninja ]] ||
    CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DTAMU_FUZZ=ON -DTAMU_WERROR=ON -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build"

work=$(mktemp -d /dev/shm/tamu-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
# The readers are fuzzed side by side.
targets=(recordline textrecord journal)
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    TMPDIR=$work "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -print_final_stats=1 "$work/$target" "$top/store/fuzz/corpus/$target" 2>"$work/$target.log" &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target=${targets[i]}
    if ! wait "${pids[i]}"; then
        cat "$work/$target.log" >&2
        echo "fuzz_$target: FAILED" >&2
        failed=1
        continue
    fi
    runs=$(grep -oP 'stat::number_of_executed_units:\s*\K[0-9]+' "$work/$target.log")
    echo "fuzz_$target: $runs inputs in ${seconds} s, no crash"
done
exit $failed
