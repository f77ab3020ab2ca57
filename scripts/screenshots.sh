#!/usr/bin/env bash
# Builds, then photographs every window of the real programs on a private Xvfb + openbox into
# docs/ (or the folder given).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAMU_BUILD:-$top/build}
TAMU_BUILD=$build "$top/scripts/build.sh"
cd "$top/e2e"
TAMU_BIN=$build/bin PYTHONDONTWRITEBYTECODE=1 exec python3 screenshots.py "${1:-$top/docs}"
