#!/bin/sh
# Builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
# Configure once; later builds re-run CMake by themselves when a CMakeLists changes.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
ctest --test-dir build --output-on-failure
