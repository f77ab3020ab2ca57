#!/usr/bin/env bash
# Installs what building, running and testing Tamutoki need on Debian 12, only what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libxcb1-dev libx11-dev
    libfontconfig-dev
    libsm-dev libice-dev
    fonts-ipafont-gothic fonts-liberation2 locales qt6-translations-l10n
    xvfb xauth openbox mutter xfwm4 xwayland xdotool wmctrl x11-utils x11-apps imagemagick python3
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi
    ibus ibus-anthy
    x11-xserver-utils
    clang libclang-rt-14-dev
    lintian desktop-file-utils appstream man-db
)

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The short date and the time follow the user's locale; the tests and the screenshots use ja_JP.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
    $sudo sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    $sudo locale-gen >/dev/null
fi
