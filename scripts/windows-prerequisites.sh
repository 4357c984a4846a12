# Sourced by the scripts that build for Windows (test-windows.sh, release.sh):
# what the cross build needs before CMake runs. Defines the stages
# install_packages, build_deps and prepare_wine, and sets $cache (the static
# libraries' prefix is $cache/prefix) and $wine_loader, with WINEPREFIX
# exported. The sourcing script is in the clone's root and defines fail().
#
# The static libraries the plug-in needs (libpng, libjpeg, FFTW, GoogleTest)
# are cross-built from Debian's source packages into a cache outside the clone,
# $VELMORIA_WINDOWS_CACHE (default /var/cache/velmoria-windows), which also
# holds the Wine prefix; a later run reuses them.
root=$(pwd)
cache=${VELMORIA_WINDOWS_CACHE:-/var/cache/velmoria-windows}
host=x86_64-w64-mingw32
jobs=$(nproc)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

#------------------------------------------------------------------ Debian packages
install_packages() {
    scripts/install-dependencies.sh windows || fail "cannot install the Windows build's Debian packages"
}

#------------------------------------------------------------------ static libraries for Windows
# Debian's source packages of the libraries, cross-built as static libraries
# into $cache/prefix. The prefix counts as built only when its stamp, written
# last, names the same sources and recipe: an interrupted run leaves no stamp
# (or another one), and the prefix is then built again from scratch.
sources="libpng1.6 libjpeg-turbo fftw3"
recipe_version=1

deps_key() {
    echo "recipe $recipe_version"
    # shellcheck disable=SC2086
    source_versions $sources
    dpkg-query -W -f='${Package} ${Version}\n' googletest g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
}

# add_source_entry, source_versions, fetch_sources, cmake_source_build
. scripts/debian-source.sh

build_deps() {
    add_source_entry
    key=$(deps_key)
    if [ -f "$cache/prefix/.complete" ] && [ "$(cat "$cache/prefix/.complete")" = "$key" ]; then
        echo "static libraries: reusing $cache/prefix"
        return 0
    fi
    echo "static libraries: building into $cache/prefix"
    $sudo mkdir -p "$cache"
    [ -w "$cache" ] || $sudo chown "$(id -u):$(id -g)" "$cache"
    rm -rf "$cache/prefix" "$cache/prefix.new" "$cache/src"
    mkdir -p "$cache/src" "$cache/prefix.new"
    prefix=$cache/prefix.new
    # shellcheck disable=SC2086
    fetch_sources "$cache/src" $sources || fail "cannot get the sources"
    toolchain="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/mingw-w64-x86_64.cmake -DVELMORIA_WINDOWS_DEPS=$prefix"
    # shellcheck disable=SC2086
    cmake_lib() { src=${1%/}; shift; cmake_source_build "$src" "$src/build-windows" "$prefix" $toolchain "$@"; }

    cmake_lib "$(echo "$cache"/src/libpng1.6-*/)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        || fail "libpng did not build for Windows"

    jpeg=$(echo "$cache"/src/libjpeg-turbo-*/)
    cmake_lib "$jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
        || fail "libjpeg did not build for Windows"
    # JUCE reads libjpeg's internals (it defines JPEG_INTERNALS), and it
    # includes jpeglib.h inside a namespace of its own, where on MinGW it
    # expects libjpeg's own `boolean`. libjpeg-turbo leaves that typedef out
    # once Windows' rpcndr.h has declared one (the same unsigned char).
    cp "$jpeg/jpegint.h" "$prefix/include/"
    sed -i 's/^#ifndef __RPCNDR_H__ .*$/#if 1 \/* JUCE includes this inside a namespace: always declare boolean there *\//' "$prefix/include/jconfig.h"
    grep -q "^#if 1 " "$prefix/include/jconfig.h" || fail "libjpeg's jconfig.h has changed: its boolean typedef needs another look"

    fftw=$(echo "$cache"/src/fftw3-*/)
    (cd "$fftw" && ./configure --host=$host --prefix="$prefix" --enable-float --enable-sse2 --disable-fortran \
        --with-our-malloc --disable-shared --enable-static --enable-threads --with-combined-threads=no \
        CC="ccache $host-gcc-posix" >/dev/null && make -j"$jobs" >/dev/null && make install >/dev/null) \
        || fail "FFTW did not build for Windows"

    cmake_lib /usr/src/googletest -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF \
        || fail "GoogleTest did not build for Windows"

    deps_key > "$prefix/.complete"
    mv "$prefix" "$cache/prefix"
    rm -rf "$cache/src"
}

#------------------------------------------------------------------ Wine
# Looked for when the prefix is prepared: on a fresh machine, Wine is only
# there once install_packages has run.
wine_loader=""
find_wine_loader() {
    for candidate in /usr/lib/wine/wine64 /usr/lib64/wine/wine64; do
        [ -x "$candidate" ] && wine_loader=$candidate && return 0
    done
    return 1
}
export WINEPREFIX="$cache/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix is a cache like the static libraries: its stamp is written only
# after wineboot has finished, so a prefix left by a killed run, or one that
# wineboot cannot bring up to date (a copied cache, another Wine), is made anew.
wine_log=$cache/wineboot.log
wineboot_once() {
    rm -f "$WINEPREFIX/.complete"
    mkdir -p "$WINEPREFIX"
    "$wine_loader" wineboot --init >"$wine_log" 2>&1 && "$(dirname "$wine_loader")/wineserver" -w \
        && "$wine_loader" --version > "$WINEPREFIX/.complete" 2>/dev/null
}
prepare_wine() {
    find_wine_loader || fail "no wine64 loader in /usr/lib/wine (Debian's wine64 package)"
    if [ -d "$WINEPREFIX" ] && [ "$(cat "$WINEPREFIX/.complete" 2>/dev/null)" != "$("$wine_loader" --version 2>/dev/null)" ]; then
        echo "wine prefix: not trusted, making it anew"
        rm -rf "$WINEPREFIX"
    fi
    wineboot_once && return 0
    echo "wine prefix: wineboot failed on $WINEPREFIX, making it anew"
    "$(dirname "$wine_loader")/wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    wineboot_once && return 0
    tail -n 20 "$wine_log" >&2
    fail "wineboot could not prepare the Wine prefix $WINEPREFIX (its output: $wine_log)"
}
