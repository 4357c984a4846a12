#!/bin/sh
# Installs the Debian packages that building and testing need, if any are
# missing, then the static libpng and libjpeg that the Linux module links in
# (scripts/build-static-codecs.sh; built once, then reused).
#
#   scripts/install-dependencies.sh          for this machine's own build
#   scripts/install-dependencies.sh arm64    also for a cross build to arm64: the
#                                            architecture, its libraries (multiarch),
#                                            the cross compiler and QEMU
#   scripts/install-dependencies.sh windows  also for a cross build to Windows: MinGW-w64,
#                                            Wine, NSIS, and GoogleTest's sources
set -eu
target=${1:-}
foreign_arch=""

# RealtimeSanitizer's runtime: LLVM 19's on Debian 12, whose default LLVM (14)
# has none; the default LLVM's on later releases.
rtsan=libclang-rt-dev
. /etc/os-release
[ "${VERSION_CODENAME:-}" = bookworm ] && rtsan=libclang-rt-19-dev

# What the plug-in and its test programs link: installed for the target.
libraries="
    libpng-dev libjpeg-dev zlib1g-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libfftw3-dev libgtest-dev $rtsan
"
tools="
    build-essential cmake ninja-build ccache pkg-config patch
    juce-modules-source
    clang libclang-rt-dev
    python3 python3-numpy python3-scipy python3-pil python3-matplotlib
    xvfb xauth xdotool imagemagick openbox
    dpkg-dev file lintian
"

packages="$tools $libraries"
case "$target" in
    "") ;;
    arm64)
        foreign_arch=arm64
        foreign=""
        for library in $libraries libc6 libstdc++6; do foreign="$foreign $library:$foreign_arch"; done
        packages="$packages g++-aarch64-linux-gnu qemu-user $foreign" ;;
    windows)
        # The libraries are cross-built from Debian's source packages
        # (scripts/windows-prerequisites.sh); zlib comes built.
        packages="$packages
            g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
            mingw-w64-x86-64-dev libz-mingw-w64-dev googletest
            wine wine64 nsis" ;;
    *)
        echo "install-dependencies: no cross build for '$target' (arm64 and windows are known)" >&2
        exit 1 ;;
esac

missing=""
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done

# The static codecs the Linux module links in, built once the packages are
# there. Without them the build links the system's (its package then depends
# on them, which the package test reports), so a failure here stops nothing.
codecs() {
    for arch in "" $([ "$target" = arm64 ] && echo arm64); do
        "$(dirname "$0")/build-static-codecs.sh" $arch \
            || echo "install-dependencies: no static libpng and libjpeg${arch:+ for $arch}: the build links the system's" >&2
    done
}
if [ -z "$missing" ]; then
    codecs
    exit 0
fi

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
apt="$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600"
if [ -n "$foreign_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign_arch"; then
    $sudo dpkg --add-architecture "$foreign_arch"
fi
# sudo resets the environment, so DEBIAN_FRONTEND goes through env.
$apt update -qq
# shellcheck disable=SC2086
if ! $apt install -y -qq --no-install-recommends $missing; then
    # Name the package that cannot be had.
    for package in $missing; do
        $apt install -y -qq --no-install-recommends "$package" >/dev/null 2>&1 \
            || { echo "install-dependencies: cannot install the Debian package '$package'" >&2; exit 1; }
    done
fi
codecs
