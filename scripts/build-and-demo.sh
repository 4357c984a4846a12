#!/bin/sh
# Builds the VST3 plug-in, installs it for the current user and renders a demo
# through it with the command-line renderer.
set -eu
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
# Configure once; later builds re-run CMake by themselves when a CMakeLists changes.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target TolvariVelmoria_VST3 velmoria-render install-vst3

render=build/tools/render/velmoria-render_artefacts/Release/velmoria-render
mkdir -p build/demo
"$render" --output build/demo/velmoria-demo.wav
"$render" --limiter on --output build/demo/velmoria-demo-limited.wav
