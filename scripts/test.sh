#!/bin/sh
# Builds everything and runs every test: first the release build with all of
# its tests, then the in-process tests again under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer, then the renderer's
# fuzz targets for a bounded time, then the Windows build under Wine and the
# arm64 build under QEMU, and last a second build of the amd64 Debian package,
# which must come out the same.
set -eu
cd "$(dirname "$0")/.."

. scripts/stage.sh
# ccache keys on paths relative to the clone, so builds in its other folders
# (the packager's build, the copy with the version raised) reuse build/'s compilations.
export CCACHE_BASEDIR="$PWD"

# Every stage's packages come first. Installing the arm64 libraries upgrades
# this machine's own to the same versions (multiarch needs them equal), and
# dpkg keeps a package's file dates, so a build made before that would never
# notice its static libraries change (zlib, FFTW) and would differ from a
# build made after it.
stage "dependencies" scripts/install-dependencies.sh
if [ "${VELMORIA_SKIP_SANITIZERS:-}" != 1 ]; then
    [ "${VELMORIA_SKIP_WINDOWS:-}" = 1 ] || stage "dependencies of the Windows build" scripts/install-dependencies.sh windows
    [ "${VELMORIA_SKIP_ARM64:-}" = 1 ] || stage "dependencies of the arm64 build" scripts/install-dependencies.sh arm64
fi

# Configure once; later builds re-run CMake by themselves when a CMakeLists changes.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
stage "build" cmake --build build
stage "tests" ctest --test-dir build --output-on-failure
# Configure, build and install as a distribution's packager does, without the tests' tools.
stage "packager's build" scripts/check-packager-build.sh
# The version raised in a copy of the sources: the tests and the package follow it.
stage "version raised" scripts/check-version-bump.sh

# VELMORIA_SKIP_SANITIZERS=1 stops here (for slow builds on other JUCE versions).
[ "${VELMORIA_SKIP_SANITIZERS:-}" = 1 ] && exit 0

# Sanitizer builds of the in-process tests and the renderer; any report fails
# the test that caused it. The AddressSanitizer build is a Debug build, so
# JUCE's assertions are on, and a failed jassert fails its test too.
sanitized() {
    dir=$1 sanitizers=$2 type=$3
    shift 3
    [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DVELMORIA_SANITIZE="$sanitizers" -DCMAKE_BUILD_TYPE="$type" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG"
    stage "build with $sanitizers" cmake --build "$dir" --target velmoria-tests velmoria-engine-tests velmoria-render "$@"
    stage "tests with $sanitizers" ctest --test-dir "$dir" --output-on-failure
}
export ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
sanitized build-asan address,undefined Debug velmoria-careless-host
sanitized build-tsan thread RelWithDebInfo velmoria-stress-host velmoria-careless-host

# The renderer's input layer under libFuzzer, a minute per format.
stage "fuzzing" scripts/fuzz.sh

# The Windows build, cross-built with MinGW-w64 and tested under Wine, and the
# arm64 Linux build, cross-built and tested under QEMU
# (VELMORIA_SKIP_WINDOWS=1 and VELMORIA_SKIP_ARM64=1 skip them).
[ "${VELMORIA_SKIP_WINDOWS:-}" = 1 ] || stage "windows" scripts/test-windows.sh
[ "${VELMORIA_SKIP_ARM64:-}" = 1 ] || stage "arm64" scripts/test-arm64.sh
# The amd64 package built again elsewhere, without ccache, must be the same
# bytes (VELMORIA_SKIP_REPRODUCIBLE=1 skips it; it needs the git checkout).
[ "${VELMORIA_SKIP_REPRODUCIBLE:-}" = 1 ] || stage "reproducible package" scripts/check-reproducible.sh
