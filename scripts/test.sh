#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: unit and widget tests on the offscreen
# platform and end-to-end tests of the real programs under Xvfb + openbox; then a minute of
# fuzzing for each file reader, and the whole suite again built with AddressSanitizer and
# UndefinedBehaviorSanitizer. scripts/test.sh --quick runs the first part only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quick=false
[[ ${1:-} == --quick ]] && quick=true

"$top/scripts/deps.sh"

echo "== Build and test"
TAMU_BUILD=$top/build "$top/scripts/build.sh" -DTAMU_WERROR=ON
(cd "$top/build" && ctest --output-on-failure --timeout 900 -j2)

echo "== The Debian package"
TAMU_BUILD=$top/build "$top/scripts/check-package.sh"
$quick && exit 0

echo "== Fuzzing the file readers"
"$top/scripts/fuzz.sh" 60

echo "== Build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
# Debug keeps the assertions; -O1 makes the instrumented suite run about twice as fast as -O0.
TAMU_BUILD=$top/build-asan "$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" -DTAMU_SANITIZE=ON -DTAMU_WERROR=ON
export ASAN_OPTIONS=abort_on_error=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$top/build-asan" && ctest --output-on-failure --timeout 900 -j2)
