#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: unit and widget tests on the offscreen
# platform and end-to-end tests of the real programs under Xvfb + openbox; then a minute of
# fuzzing for each file reader, and the whole suite again built with AddressSanitizer and
# UndefinedBehaviorSanitizer. scripts/test.sh --quick runs the first part only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quick=false
[[ ${1:-} == --quick ]] && quick=true

# Each part says when it starts, so that a slow run shows where the time went.
phase() {
    echo "== $1 (at ${SECONDS} s)"
}

"$top/scripts/deps.sh"

# The tests' temporary folders on a memory file system: the store's tests sync thousands of times,
# which on a disk costs most of their time and proves nothing a killed process would not (power
# cuts are simulated by the store's own crash points). The tests that need a full disk mount their
# own small file system.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
    TMPDIR=$(mktemp -d /dev/shm/tamu-tests.XXXXXX)
    export TMPDIR
    trap 'rm -rf --one-file-system "$TMPDIR"' EXIT
fi

# As many tests at once as there are cores, up to 8: most of them wait on windows and programs.
# At 15 at once on 15 cores (a load of 13-18) races of the window manager and session managers
# failed about every second run. On fewer cores the first pass runs twice as many: pinned to two
# cores, at two at once they stood idle for 30-70 % of its time, while the sanitized pass keeps
# them busy. The end-to-end tests that start dozens of programs at once each take a slot of
# "programs": one slot per four, so a 2-core machine runs them one at a time (two side by side
# overloaded it).
cores=$(nproc)
at_most_8() {
    echo $(($1 < 8 ? $1 : 8))
}
slots=$(($(at_most_8 "$cores") / 4))
((slots > 0)) || slots=1
run_tests() {
    local build=$1 jobs=$2
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"programs": [{"id": "0", "slots": %d}]}]}\n' \
        "$slots" >"$build/resources.json"
    (cd "$build" && ctest --output-on-failure --timeout 900 -j"$jobs" \
        --resource-spec-file "$build/resources.json")
}

phase "Build"
TAMU_BUILD=$top/build "$top/scripts/build.sh" -DTAMU_WERROR=ON
phase "Tests"
run_tests "$top/build" "$(at_most_8 $((2 * cores)))"

phase "The Debian package"
TAMU_BUILD=$top/build "$top/scripts/check-package.sh"
if $quick; then
    phase "Done"
    exit 0
fi

phase "Fuzzing the file readers"
"$top/scripts/fuzz.sh" 60

phase "Build with AddressSanitizer and UndefinedBehaviorSanitizer"
# Debug keeps the assertions; -O1 makes the instrumented suite run about twice as fast as -O0.
# What only the benchmarks run is left out.
TAMU_BUILD=$top/build-asan "$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" -DTAMU_SANITIZE=ON -DTAMU_WERROR=ON -DTAMU_BENCH=OFF
export ASAN_OPTIONS=abort_on_error=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
phase "Tests with the sanitizers"
run_tests "$top/build-asan" "$(at_most_8 "$cores")"
phase "Done"
