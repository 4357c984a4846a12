#!/bin/sh
# Builds everything and runs every test: first the release build with all of
# its tests, then the in-process tests again under ThreadSanitizer.
set -eu
cd "$(dirname "$0")/.."

# Runs a command as a named stage and says how long it took.
stage() {
    name=$1; shift
    echo "== $name"
    start=$(date +%s)
    "$@"
    echo "== $name: $(( $(date +%s) - start )) s"
}

stage "dependencies" scripts/install-dependencies.sh

# Configure once; later builds re-run CMake by themselves when a CMakeLists changes.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
stage "build" cmake --build build
stage "tests" ctest --test-dir build --output-on-failure

# VELMORIA_SKIP_SANITIZERS=1 stops here (for slow builds on other JUCE versions).
[ "${VELMORIA_SKIP_SANITIZERS:-}" = 1 ] && exit 0

# Any report fails the test that caused it.
[ -f build-tsan/build.ninja ] || cmake -S . -B build-tsan -G Ninja -DVELMORIA_SANITIZE=thread \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG"
stage "build with ThreadSanitizer" cmake --build build-tsan --target velmoria-tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    stage "tests with ThreadSanitizer" ctest --test-dir build-tsan --output-on-failure
