#!/bin/sh
# The version is set in one place, project() in CMakeLists.txt. This raises it
# by one patch level in a copy of the sources and runs what depends on it: the
# host tests, which compare the version the built module reports with
# project()'s, and the Debian package's check, which finds the package by the
# new version's name and reads its Version field. A stage of scripts/test.sh;
# the copy and its build are in build-version/, at the depth of build/, so
# that ccache (keyed on paths relative to the clone: CCACHE_BASEDIR) reuses
# build/'s compilations of everything the version does not reach.
set -eu
cd "$(dirname "$0")/.."
work=build-version

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-version-bump: skipped, not a git checkout"
    exit 0
fi

current=$(sed -n 's/^project(TolvariVelmoria VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
raised=${current%.*}.$(( ${current##*.} + 1 ))

rm -rf "$work"
mkdir -p "$work"
git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf - | tar -xf - -C "$work"
sed -i "s/^project(TolvariVelmoria VERSION $current /project(TolvariVelmoria VERSION $raised /" "$work/CMakeLists.txt"
grep -q "^project(TolvariVelmoria VERSION $raised " "$work/CMakeLists.txt" || {
    echo "check-version-bump: could not raise the version in project() from $current" >&2
    exit 1
}

build=$work/build
cmake -S "$work" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORIA_BENCHMARKS=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$build" --target TolvariVelmoria_VST3 velmoria-host-tests velmoria-package-changelog

"$build/tests/velmoria-host-tests" --gtest_brief=1 --gtest_filter='Vst3Factory.*:Vst3Hosting.*'

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
arch=$(dpkg --print-architecture)
python3 tests/test_debian_package.py "$build" "$raised" "$arch" \
    "$build/TolvariVelmoria_artefacts/Release/VST3/TolvariVelmoria.vst3" "$(cached CMAKE_READELF)" "$(cached CMAKE_NM)" \
    >"$work/package-check.log" 2>&1 || { cat "$work/package-check.log" >&2; exit 1; }
echo "version raised to $raised in a copy: the host tests pass and the package is tolvari-velmoria_${raised}_$arch.deb"
