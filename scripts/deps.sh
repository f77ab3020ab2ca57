#!/usr/bin/env bash
# Installs what building, running and testing Tamutoki need on Debian 12, only what is missing;
# with --programs, what building and running the programs need (scripts/start.sh).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libxcb1-dev libxcb-randr0-dev
    libx11-dev
    libfontconfig-dev
    libsm-dev libice-dev
    fonts-ipafont-gothic fonts-liberation2 locales qt6-translations-l10n
)
[[ ${1:-} == --programs ]] || packages+=(
    xvfb xauth openbox mutter xfwm4 xfce4-session x11-session-utils xwayland xdotool wmctrl
    x11-utils x11-apps imagemagick python3
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi
    ibus ibus-anthy libglib2.0-bin
    x11-xserver-utils xclip strace
    syncthing iproute2 xpad
    clang libclang-rt-14-dev
    lintian desktop-file-utils appstream man-db
)

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Another package manager at work (an update, a software centre) holds dpkg's lock: apt-get
# waits for it rather than failing at once.
wait_minutes=10
lock_held() {
    command -v python3 >/dev/null || return 1
    $sudo python3 - <<'PY' 2>/dev/null
import fcntl, os, sys
for path in ("/var/lib/dpkg/lock-frontend", "/var/lib/apt/lists/lock"):
    try:
        fd = os.open(path, os.O_RDWR)
    except OSError:
        continue
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        sys.exit(0)
    os.close(fd)
sys.exit(1)
PY
}
apt_get() {
    if lock_held; then
        echo "Another package manager is running; waiting for it to finish (at most $wait_minutes minutes)..."
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=$((wait_minutes * 60)) "$@"
}

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The short date and the time follow the user's locale; the tests and the screenshots use ja_JP.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
    $sudo sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    $sudo locale-gen >/dev/null
fi
