#!/bin/sh
# Builds the renderer's fuzz targets (fuzz/, clang with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz/ and runs
# each for VELMORIA_FUZZ_SECONDS (default 60). Any crash, hang, leak or
# sanitizer report fails the run and leaves the input as build-fuzz/finding-*.
set -eu
cd "$(dirname "$0")/.."
seconds=${VELMORIA_FUZZ_SECONDS:-60}

cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVELMORIA_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure
