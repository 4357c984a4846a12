#!/bin/sh
# Installs the Debian packages that building and testing need, if any are missing.
set -eu

# RealtimeSanitizer's runtime: LLVM 19's on Debian 12, whose default LLVM (14)
# has none; the default LLVM's on later releases.
rtsan=libclang-rt-dev
. /etc/os-release
[ "${VERSION_CODENAME:-}" = bookworm ] && rtsan=libclang-rt-19-dev

packages="
    build-essential cmake ninja-build ccache pkg-config patch
    juce-modules-source
    libpng-dev libjpeg-dev zlib1g-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libfftw3-dev libgtest-dev
    clang libclang-rt-dev $rtsan
    python3 python3-numpy python3-scipy python3-pil python3-matplotlib
    xvfb xauth xdotool imagemagick openbox
    dpkg-dev file lintian
"

missing=""
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done

[ -z "$missing" ] && exit 0

echo "installing:$missing"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-dependencies: these Debian packages are missing:$missing" >&2
        echo "install-dependencies: run this script as root, or install sudo, to install them" >&2
        exit 1
    fi
    sudo="sudo"
fi
# sudo resets the environment, so DEBIAN_FRONTEND goes through env.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
