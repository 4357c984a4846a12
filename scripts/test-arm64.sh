#!/bin/sh
# Cross-builds the plug-in for 64-bit ARM Linux with Debian's aarch64 toolchain
# and :arm64 libraries, runs its tests under QEMU's user-mode emulator through
# ctest, and makes the arm64 Debian package (its test does).
#
# Everything lands in build-arm64/; the other build folders are never touched.
# A second run reuses the build; ccache keeps the compiled objects.
set -eu
cd "$(dirname "$0")/.."
build=build-arm64

fail() { echo "test-arm64: $*" >&2; exit 1; }

stage_prefix="arm64: "
. scripts/stage.sh

dependencies() {
    scripts/install-dependencies.sh arm64 || fail "cannot install the arm64 build's Debian packages"
    qemu-aarch64 /usr/lib/aarch64-linux-gnu/ld-linux-aarch64.so.1 --version >/dev/null 2>&1 \
        || fail "qemu-aarch64 cannot run arm64's dynamic loader (Debian's qemu-user and libc6:arm64)"
}

# CMake writes build.ninja last, so a configure that was cut short runs again.
# No benchmarks: QEMU emulates the instructions, not their timing.
compile_all() {
    [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORIA_BENCHMARKS=OFF \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake >/dev/null
    cmake --build "$build"
}

stage "dependencies" dependencies
stage "build" compile_all
file -L "$build"/TolvariVelmoria_artefacts/Release/VST3/TolvariVelmoria.vst3/Contents/aarch64-linux/TolvariVelmoria.so
stage "tests under QEMU" ctest --test-dir "$build" --output-on-failure -j2
ls -l "$build"/tolvari-velmoria_*_arm64.deb
