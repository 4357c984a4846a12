#!/bin/sh
# Builds libpng and libjpeg from Debian's source packages as static,
# position-independent libraries, which the Linux module links in (see
# cmake/platform/Linux.cmake). Debian's own static archives are made for
# programs: on amd64 they reach stderr in a way that a shared object cannot.
#
#   scripts/build-static-codecs.sh          for this machine
#   scripts/build-static-codecs.sh arm64    for the arm64 cross build
#
# Installs into $VELMORIA_CODECS_CACHE/<multiarch> (default
# /var/cache/velmoria-codecs), outside the clone. The prefix counts as built
# only when its stamp, written last, names the same sources, compiler and
# recipe; otherwise it is built again from scratch. scripts/install-dependencies.sh
# runs this after it has installed the packages.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
arch=${1:-$(dpkg --print-architecture)}
cache=${VELMORIA_CODECS_CACHE:-/var/cache/velmoria-codecs}
multiarch=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH 2>/dev/null)
prefix=$cache/$multiarch
sources="libpng1.6 libjpeg-turbo"
recipe_version=1

fail() { echo "build-static-codecs: $*" >&2; exit 1; }

toolchain=""
[ "$arch" = "$(dpkg --print-architecture)" ] || case "$arch" in
    arm64) toolchain="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/aarch64-linux-gnu.cmake" ;;
    *) fail "no build for '$arch' (the machine's own and arm64 are known)" ;;
esac
compiler=${multiarch}-gcc
[ -n "$toolchain" ] || compiler=gcc

. scripts/debian-source.sh
add_source_entry

key() {
    echo "recipe $recipe_version"
    # shellcheck disable=SC2086
    source_versions $sources
    "$compiler" --version | head -n 1
}
wanted=$(key)
if [ -f "$prefix/.complete" ] && [ "$(cat "$prefix/.complete")" = "$wanted" ]; then
    exit 0
fi

echo "static codecs: building libpng and libjpeg for $arch into $prefix"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo mkdir -p "$cache"
[ -w "$cache" ] || $sudo chown "$(id -u):$(id -g)" "$cache"
work=$prefix.work
rm -rf "$prefix" "$work"
mkdir -p "$work/src"
# shellcheck disable=SC2086
fetch_sources "$work/src" $sources || fail "cannot get the sources"

pic="-DCMAKE_POSITION_INDEPENDENT_CODE=ON"
# shellcheck disable=SC2086
cmake_source_build "$(echo "$work"/src/libpng1.6-*/)" "$work/build-png" "$work/prefix" $pic $toolchain \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    || fail "libpng did not build for $arch"
# Only the decoder JUCE compiles against; the plug-in decodes no JPEG.
# shellcheck disable=SC2086
cmake_source_build "$(echo "$work"/src/libjpeg-turbo-*/)" "$work/build-jpeg" "$work/prefix" $pic $toolchain \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    || fail "libjpeg did not build for $arch"

for library in libpng16.a libjpeg.a; do
    [ -f "$work/prefix/lib/$library" ] || fail "the build installed no lib/$library"
done
echo "$wanted" > "$work/prefix/.complete"
mv "$work/prefix" "$prefix"
rm -rf "$work"
