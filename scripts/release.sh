#!/bin/sh
# Makes a release of the commit checked out: every package for every platform,
# built from scratch out of the commit's source archive, each checked as a user
# meets it, with checksums and release notes, in dist/<version>/.
#
#   scripts/release.sh
#
# The version is the one in project() of CMakeLists.txt, and CHANGELOG.md must
# have a section for it. The builds happen in build-release/ (emptied first);
# dist/<version>/ is filled in build-release/ and moved into place only at the
# end, so a failed run leaves the last complete release as it was.
#
# Every file records the commit's date (SOURCE_DATE_EPOCH), not the time of
# the build, so a second run of the same commit gives the same bytes.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
work=build-release

current=""
fail() { current=""; echo "release: $*" >&2; exit 1; }
trap '[ -z "$current" ] || echo "release: stage \"$current\" failed (its output is above); dist/ was not changed" >&2' EXIT

stage_prefix="release: "
. scripts/stage.sh
step() { current=$1; stage "$@"; current=""; }

#------------------------------------------------------------------ what is released
[ -z "$(git status --porcelain)" ] || fail "the working tree has uncommitted changes (git status); commit or stash them first"
version=$(sed -n 's/^project(TolvariVelmoria VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in project() of CMakeLists.txt"
changes=$(awk -v heading="## $version" '$0 == heading { found = 1; next } found && /^## / { exit } found' CHANGELOG.md)
[ -n "$(echo "$changes" | tr -d '[:space:]')" ] || fail "CHANGELOG.md has no section '## $version'"
# Keep a Changelog: each kind of change under one heading per version.
repeated=$(echo "$changes" | grep '^### ' | sort | uniq -d | head -n 1)
[ -z "$repeated" ] || fail "CHANGELOG.md's section '## $version' has '$repeated' more than once"
commit=$(git rev-parse HEAD)

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# ccache keys on paths relative to the clone, so a second run reuses the first's compilations.
export CCACHE_BASEDIR="$root"

source_name=tolvari-velmoria-$version
deb_amd64=tolvari-velmoria_${version}_amd64.deb
deb_arm64=tolvari-velmoria_${version}_arm64.deb
tarball_x86_64=TolvariVelmoria-$version-linux-x86_64.tar.gz
tarball_aarch64=TolvariVelmoria-$version-linux-aarch64.tar.gz
installer=TolvariVelmoria-$version-win64-setup.exe
zip=TolvariVelmoria-$version-win64.zip
out=$work/dist

echo "release: TolvariVelmoria $version, commit $commit ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"
rm -rf "$work"
mkdir -p "$out"

#------------------------------------------------------------------ the packages
# Everything is built from the source archive that is published with it.
source_archive() {
    git archive --format=tar --prefix="$source_name/" HEAD | gzip -9n > "$out/$source_name.tar.gz"
    tar -xzf "$out/$source_name.tar.gz" -C "$work"
}
src=$root/$work/$source_name

debian_package() {
    arch=$1
    if [ "$arch" = amd64 ]; then scripts/install-dependencies.sh; else scripts/install-dependencies.sh "$arch"; fi
    scripts/build-deb.sh "$src" "$work/linux-$arch" "$arch"
    cp "$work/linux-$arch/tolvari-velmoria_${version}_$arch.deb" "$out/"
}

# From the package's build folder: the same stripped bundle as the package's.
linux_tarball() {
    arch=$1 machine=$2
    build=$work/linux-$arch
    tarball=TolvariVelmoria-$version-linux-$machine.tar.gz
    cmake --build "$build" --target linux-tarball >/dev/null
    readelf=$(sed -n 's/^CMAKE_READELF:[A-Z]*=//p' "$build/CMakeCache.txt")
    python3 "$src/tests/test_linux_tarball.py" "$build/$tarball" \
        "$build/TolvariVelmoria_artefacts/Release/VST3/TolvariVelmoria.vst3" "$readelf" \
        || fail "$tarball failed its checks"
    unpacked=$work/tarball-check-$arch
    rm -rf "$unpacked"
    mkdir -p "$unpacked/tarball" "$unpacked/deb"
    tar -xzf "$build/$tarball" -C "$unpacked/tarball"
    dpkg-deb -x "$out/tolvari-velmoria_${version}_$arch.deb" "$unpacked/deb"
    diff -r "$unpacked/tarball/TolvariVelmoria.vst3" "$unpacked/deb/usr/lib/vst3/TolvariVelmoria.vst3" \
        || fail "$tarball does not hold the bundle of the $arch package"
    cp "$build/$tarball" "$out/"
}

windows_packages() {
    install_packages
    build_deps
    prepare_wine
    cmake -S "$src" -B "$work/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORIA_BENCHMARKS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/mingw-w64-x86_64.cmake" -DVELMORIA_WINDOWS_DEPS="$cache/prefix" >/dev/null
    # The host tests load the installed bundle in the installer's check.
    cmake --build "$work/windows" --target windows-packages velmoria-host-tests
    cp "$work/windows/$installer" "$work/windows/$zip" "$out/"
}

#------------------------------------------------------------------ checks, as a user meets each file
# The Debian packages were checked as they were made (scripts/build-deb.sh).
# The amd64 package is also installed with apt into a Debian 13 root, where the
# host tests, built here from the same source, play its installed bundle.
check_debian13() {
    cmake -S "$src" -B "$work/host-tests" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORIA_BENCHMARKS=OFF >/dev/null
    cmake --build "$work/host-tests" --target velmoria-host-tests
    $sudo "$src/scripts/test-package-on-debian13.sh" "$out/$deb_amd64" "$work/host-tests/tests/velmoria-host-tests"
}
# The same source with the other JUCE series, each in a Debian root of its own:
# every test on Debian 13's JUCE 8.0.6 and on unstable's 9.0.4.
check_other_juce() {
    $sudo "$src/scripts/test-with-$1.sh"
}
check_installer() {
    python3 "$src/tests/test_windows_installer.py" "$out/$installer" \
        "$work/windows/tests/velmoria-host-tests.exe" "$wine_loader" "$work/windows/packaging/stage/TolvariVelmoria.vst3"
}

check_zip() {
    unpacked=$work/zip-check
    rm -rf "$unpacked"
    python3 -m zipfile -e "$out/$zip" "$unpacked"
    [ "$(ls "$unpacked" | tr '\n' ' ')" = "LICENSE.txt THIRD-PARTY-LICENSES.txt TolvariVelmoria.vst3 " ] \
        || fail "$zip holds $(ls "$unpacked" | tr '\n' ' '), not the bundle and its two licences"
    for entry in TolvariVelmoria.vst3 LICENSE.txt THIRD-PARTY-LICENSES.txt; do
        diff -r "$unpacked/$entry" "$work/windows/packaging/stage/$entry" || fail "$zip: $entry is not the packaged one"
    done
    echo "$zip unpacks to the bundle and its licences"
}

#------------------------------------------------------------------ notes and checksums
release_notes() {
    {
        echo "# TolvariVelmoria $version"
        echo
        echo "$changes" | sed '/./,$!d'
        echo
        echo "## Files"
        echo
        echo "| File | What it is | Where it installs |"
        echo "|---|---|---|"
        echo "| \`$deb_amd64\` | Debian package for 64-bit PCs (x86-64): Debian 12 and later, Ubuntu 22.04 and later and their derivatives | \`/usr/lib/vst3/TolvariVelmoria.vst3\` |"
        echo "| \`$deb_arm64\` | Debian package for 64-bit ARM (arm64): Debian 12 and later, Ubuntu 22.04 and later, Raspberry Pi OS (64-bit) | \`/usr/lib/vst3/TolvariVelmoria.vst3\` |"
        echo "| \`$tarball_x86_64\` | The bundle alone, for any other Linux on 64-bit PCs with glibc 2.35 or later | unpack into \`~/.vst3\` or \`/usr/lib/vst3\` |"
        echo "| \`$tarball_aarch64\` | The bundle alone, for any other Linux on 64-bit ARM with glibc 2.35 or later | unpack into \`~/.vst3\` or \`/usr/lib/vst3\` |"
        echo "| \`$installer\` | Windows installer (64-bit); \`/S\` installs silently | \`C:\\Program Files\\Common Files\\VST3\\TolvariVelmoria.vst3\`; its uninstaller and licences in \`C:\\Program Files\\TolvariVelmoria\` |"
        echo "| \`$zip\` | The Windows bundle and its licences, to install by hand | copy \`TolvariVelmoria.vst3\` into \`C:\\Program Files\\Common Files\\VST3\` |"
        echo "| \`$source_name.tar.gz\` | The source of this release | — |"
        echo "| \`SHA256SUMS\` | SHA-256 of every other file: \`sha256sum -c --ignore-missing SHA256SUMS\` in the folder of the downloads | — |"
        echo
        echo "The Linux bundles need FreeType, the X11 libraries and GCC's C++ run-time,"
        echo "which every desktop has; libpng, libjpeg and zlib are built in. This software"
        echo "is based in part on the work of the Independent JPEG Group."
        echo
        echo "Built from commit \`$commit\`. The files are reproducible: running"
        echo "\`scripts/release.sh\` on this commit again gives the same bytes."
    } > "$out/RELEASE-NOTES.md"
}

checksums() {
    (cd "$out" && sha256sum -- * > ../SHA256SUMS && mv ../SHA256SUMS . && sha256sum --strict -c SHA256SUMS)
}

step "source archive" source_archive
step "Debian package, amd64" debian_package amd64
step "Debian package, arm64" debian_package arm64
step "Linux tarball, x86_64" linux_tarball amd64 x86_64
step "Linux tarball, aarch64" linux_tarball arm64 aarch64
step "package on Debian 13" check_debian13
step "every test with JUCE 8.0.6 (Debian 13)" check_other_juce juce8
step "every test with JUCE 9.0.4 (Debian unstable)" check_other_juce juce9
. scripts/windows-prerequisites.sh
step "Windows packages" windows_packages
step "installer under Wine" check_installer
step "zip" check_zip
step "release notes" release_notes
step "checksums" checksums

rm -rf "dist/$version"
mkdir -p dist
mv "$out" "dist/$version"
echo "release: dist/$version"
(cd "dist/$version" && ls -l)
