#!/bin/sh
# A distribution packager's build, as docs/building.md gives it: configure
# with -DBUILD_TESTING=OFF in a fresh folder, build, and install into a scratch
# prefix, with the tests' tools out of reach (GoogleTest, Python, xvfb-run,
# clang, lintian). Then checks that the bundle and the renderer are where the
# docs say, and that both work. A stage of scripts/test.sh; the build lands in
# build-packager/, beside build/, so that ccache finds build/'s compilations
# (scripts/test.sh sets CCACHE_BASEDIR).
set -eu
cd "$(dirname "$0")/.."
build=build-packager
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# PATH: every program of the system but the tests' own.
mkdir "$work/bin"
for program in /usr/local/bin/* /usr/bin/* /usr/sbin/*; do
    name=${program##*/}
    case "$name" in
        python*|xvfb-run|Xvfb|lintian|clang*|llvm-*|openbox|xdotool) continue ;;
    esac
    [ -e "$work/bin/$name" ] || ln -s "$program" "$work/bin/$name"
done

rm -rf "$build"
PATH=$work/bin cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
PATH=$work/bin cmake --build "$build"
PATH=$work/bin cmake --install "$build" --prefix "$work/prefix" >/dev/null

fail() { echo "check-packager-build: $*" >&2; exit 1; }
module=$work/prefix/lib/vst3/TolvariVelmoria.vst3/Contents/$(uname -m)-linux/TolvariVelmoria.so
renderer=$work/prefix/bin/velmoria-render
[ -f "$module" ] || fail "no module at ${module#"$work/prefix/"}"
for entry in GetPluginFactory ModuleEntry ModuleExit; do
    nm -D --defined-only "$module" | grep -qw "$entry" || fail "the installed module does not export $entry"
done
[ -x "$renderer" ] || fail "no renderer at ${renderer#"$work/prefix/"}"
"$renderer" --output "$work/demo.wav" >/dev/null || fail "the installed renderer failed on its demo"
[ -s "$work/demo.wav" ] || fail "the installed renderer wrote nothing"
for doc in copyright changelog.gz; do
    [ -f "$work/prefix/share/doc/tolvari-velmoria/$doc" ] || fail "no share/doc/tolvari-velmoria/$doc"
done
echo "packager's build: installed lib/vst3/TolvariVelmoria.vst3, bin/velmoria-render and share/doc/tolvari-velmoria"
