#!/usr/bin/env bash
# Builds the Debian package of what is in build/ (or $TAMU_BUILD) into that folder and prints
# its path. The package installs to /usr whatever prefix the build folder was configured with.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TAMU_BUILD:-$top/build}
TAMU_BUILD=$build "$top/scripts/build.sh" >/dev/null
cd "$build"
rm -f "$build"/package/tamutoki_*.deb # one package to print, whatever the version was before
cpack -G DEB -B "$build/package" >/dev/null
ls "$build"/package/tamutoki_*.deb
