#!/usr/bin/env bash
# Builds the Debian package into build-programs/package/ and prints its path: the programs alone
# are built there (no tests), in the folder scripts/start.sh uses. With $TAMU_BUILD, from that
# folder as it is configured (scripts/test.sh packs its test build). The package installs to
# /usr whatever prefix the build folder was configured with.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
options=()
if [[ -n ${TAMU_BUILD:-} ]]; then
    build=$TAMU_BUILD
else
    build=$top/build-programs
    options=(-DBUILD_TESTING=OFF)
fi
TAMU_BUILD=$build "$top/scripts/build.sh" "${options[@]}" >/dev/null
cd "$build"
rm -f "$build"/package/tamutoki_*.deb # one package to print, whatever the version was before
cpack -G DEB -B "$build/package" >/dev/null
ls "$build"/package/tamutoki_*.deb
