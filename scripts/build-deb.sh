#!/bin/sh
# Builds the plug-in's Debian package for release, from scratch, and checks it
# as the test suite does (tests/test_debian_package.py: contents, the module's
# architecture, Depends, lintian).
#
#   scripts/build-deb.sh SOURCE_DIR BUILD_DIR amd64|arm64
#
# BUILD_DIR is emptied first; the package lands in it. With SOURCE_DATE_EPOCH
# set (scripts/release.sh sets it to the commit's date), the same commit gives
# the same package, whatever folders it is built in.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR amd64|arm64" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
build=$2
arch=$3

case "$arch" in
    "$(dpkg --print-architecture)") toolchain="" ;;
    arm64) toolchain="-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/toolchains/aarch64-linux-gnu.cmake" ;;
    *) echo "build-deb: no build for '$arch' (amd64 and arm64 are known)" >&2; exit 2 ;;
esac

# The plug-in alone: no tests or benchmarks, and packaging builds nothing more.
rm -rf "$build"
# shellcheck disable=SC2086
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release $toolchain \
    -DBUILD_TESTING=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" --target TolvariVelmoria_VST3 velmoria-package-changelog

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cached CMAKE_PROJECT_VERSION)
bundle=$build/TolvariVelmoria_artefacts/Release/VST3/TolvariVelmoria.vst3
python3 "$source_dir/tests/test_debian_package.py" "$build" "$version" "$arch" "$bundle" \
    "$(cached CMAKE_READELF)" "$(cached CMAKE_NM)" >"$build/package-check.log" 2>&1 || {
    cat "$build/package-check.log" >&2
    echo "build-deb: the $arch package failed its checks" >&2
    exit 1
}
echo "$build/tolvari-velmoria_${version}_$arch.deb"
