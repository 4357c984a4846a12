#!/bin/sh
# Cross-builds the plug-in for 64-bit Windows with Debian's MinGW-w64, runs its
# tests under Wine through ctest, and makes the Windows packages (an NSIS
# installer and a zip of the bundle).
#
# Everything lands in build-windows/; the Linux build folders are never touched.
# What the cross build needs first (Debian packages, static libraries, a Wine
# prefix) is prepared by scripts/windows-prerequisites.sh, and cached.
set -eu
cd "$(dirname "$0")/.."
build=build-windows

fail() { echo "test-windows: $*" >&2; exit 1; }

stage_prefix="windows: "
. scripts/stage.sh

. scripts/windows-prerequisites.sh

#------------------------------------------------------------------ the plug-in, its tests and packages
configure() {
    [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake -DVELMORIA_WINDOWS_DEPS="$cache/prefix" >/dev/null
}
compile_all() {
    configure
    cmake --build "$build"
    cmake --build "$build" --target windows-packages
}
module_size() {
    module=$build/TolvariVelmoria_artefacts/Release/VST3/TolvariVelmoria.vst3/Contents/x86_64-win/TolvariVelmoria.vst3
    stripped=$build/packaging/stage/TolvariVelmoria.vst3/Contents/x86_64-win/TolvariVelmoria.vst3
    echo "module: $(stat -c %s "$module") bytes, stripped (as packaged) $(stat -c %s "$stripped") bytes"
    ls -l "$build"/TolvariVelmoria-*-win64*
}

stage "dependencies" install_packages
stage "static libraries" build_deps
stage "wine prefix" prepare_wine
stage "build" compile_all
module_size
# Two at a time, as on Linux; the installer test runs alone. Wine now and then
# starts a test program that exits at once, with no output (one case in some
# hundred runs of the suite): a case that fails runs once more, and fails the
# stage only if it fails again.
stage "tests under Wine" ctest --test-dir "$build" --output-on-failure -j2 --repeat until-pass:2
