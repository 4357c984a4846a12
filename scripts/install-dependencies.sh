#!/bin/sh
# Installs the Debian packages that building and testing need, if any are missing.
set -eu

packages="
    build-essential cmake ninja-build ccache pkg-config
    juce-modules-source
    libpng-dev libjpeg-dev zlib1g-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libfftw3-dev libgtest-dev
    python3 python3-numpy python3-scipy python3-pil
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
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
