#!/bin/sh
# Builds the fuzz targets (fuzz/, clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for
# VELMORIA_FUZZ_SECONDS (default 60): the renderer's input layer, one target
# per format family, and the plug-in's state, through the VST3 interface of
# a bundle built with the same sanitizers and coverage in build-fuzz-plugin/.
# Any crash, hang, leak or sanitizer report fails the run and leaves the input
# as build-fuzz/finding-*.
set -eu
cd "$(dirname "$0")/.."
seconds=${VELMORIA_FUZZ_SECONDS:-60}

[ -f build-fuzz-plugin/build.ninja ] || cmake -S . -B build-fuzz-plugin -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DVELMORIA_SANITIZE=address,undefined,fuzzer-no-link -DBUILD_TESTING=OFF -DVELMORIA_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz-plugin --target TolvariVelmoria_VST3
bundle=$PWD/build-fuzz-plugin/TolvariVelmoria_artefacts/RelWithDebInfo/VST3/TolvariVelmoria.vst3

cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVELMORIA_FUZZ_SECONDS="$seconds" -DVELMORIA_FUZZ_BUNDLE="$bundle" >/dev/null
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure
