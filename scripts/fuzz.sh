#!/usr/bin/env bash
# Builds the store's fuzz targets with clang and runs each for the given seconds (default 60),
# starting from the committed seed corpus. A longer run: scripts/fuzz.sh 3600
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${TAMU_FUZZ_BUILD:-$top/build-fuzz}

[[ -f $build/build.ninja ]] ||
    CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DTAMU_FUZZ=ON -DTAMU_WERROR=ON -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

work=$(mktemp -d /dev/shm/tamu-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in recordline textrecord journal; do
    mkdir -p "$work/$target"
    TMPDIR=$work "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -print_final_stats=1 "$work/$target" "$top/store/fuzz/corpus/$target" 2>"$work/$target.log" || {
        cat "$work/$target.log" >&2
        echo "fuzz_$target: FAILED" >&2
        exit 1
    }
    runs=$(grep -oP 'stat::number_of_executed_units:\s*\K[0-9]+' "$work/$target.log")
    echo "fuzz_$target: $runs inputs in ${seconds} s, no crash"
done
