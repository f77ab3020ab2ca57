#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: unit and widget tests on the offscreen
# platform, end-to-end tests of the real programs under Xvfb + openbox.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAMU_BUILD:-$top/build}

"$top/scripts/deps.sh"
TAMU_BUILD=$build "$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure --timeout 600 -j2
