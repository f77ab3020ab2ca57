#!/usr/bin/env bash
# Builds the Debian package and checks it: its contents, lintian, the desktop entry, the
# metainfo and the manual pages; as root also installs it, runs the installed commands and
# removes it again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deb=$("$top/scripts/package.sh" 2>/dev/null)
echo "$deb"
failed=0
problem() {
    echo "package: $*" >&2
    failed=1
}

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
expected=(
    ./usr/bin/tamutoki ./usr/bin/tamutoki-setup
    ./usr/libexec/tamutoki/{Tamuclock,Tamunote,Tamupict,Tamustart,Reset,tamutoki-dialog}
    ./usr/share/applications/tamutoki.desktop
    ./usr/share/metainfo/org.example.tamutoki.metainfo.xml
    ./usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/tamutoki.png
    ./usr/share/icons/hicolor/scalable/apps/tamutoki.svg
    ./usr/share/man/man1/tamutoki.1.gz ./usr/share/man/man1/tamutoki-setup.1.gz
    ./usr/share/doc/tamutoki/{README.md,copyright,changelog.gz}
    ./usr/share/doc/tamutoki/docs/clock.png
)
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || problem "missing $path"
done
# Every picture the installed README shows is installed where its link points.
for picture in $(grep -o 'src="docs/[^"]*"' "$top/README.md" | sed 's/src="\(.*\)"/\1/'); do
    grep -qxF "./usr/share/doc/tamutoki/$picture" <<<"$contents" || problem "README shows $picture"
done

# (lintian's notice that it runs as root is left out)
report=$(lintian --fail-on error "$deb" 2>&1) || problem "lintian"
grep -v 'running with root privileges' <<<"$report" || true

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
for program in "$tree"/usr/libexec/tamutoki/*; do
    readelf -S "$program" | grep -q '\.debug_info\|\.symtab' && problem "not stripped: $program"
done
desktop-file-validate "$tree/usr/share/applications/tamutoki.desktop" || problem "desktop entry"
appstreamcli validate --no-net "$tree/usr/share/metainfo/org.example.tamutoki.metainfo.xml" ||
    problem "metainfo"
for page in "$tree"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || problem "$page: $warnings"
done

if [[ $(id -u) -eq 0 ]] && ! dpkg-query -W tamutoki >/dev/null 2>&1; then
    dpkg -i "$deb" >/dev/null
    version=$(dpkg-deb -f "$deb" Version)
    [[ $(tamutoki --version) == "tamutoki (Tamutoki) $version" ]] || problem "tamutoki --version"
    [[ $(tamutoki-setup --version) == "tamutoki-setup (Tamutoki) $version" ]] ||
        problem "tamutoki-setup --version"
    man -w tamutoki >/dev/null || problem "man tamutoki is not found"
    ls -l /usr/libexec/tamutoki/
    dpkg -P tamutoki >/dev/null
    [[ ! -e /usr/libexec/tamutoki ]] || problem "left behind after removal"
else
    echo "package: not installed for a try (needs root and no tamutoki installed)"
fi
((failed == 0)) && echo "package: all checks passed"
exit $failed
