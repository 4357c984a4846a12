#!/bin/sh
# Checks that the amd64 Debian package is reproducible: the package of the test
# build (build/) and one built again as scripts/release.sh builds it, from a
# copy of the sources in another folder and without ccache, must be the same
# bytes. Both record the commit's date (SOURCE_DATE_EPOCH). A stage of
# scripts/test.sh, after build/ is built; the second build lands in
# build-reproducible/.
set -eu
cd "$(dirname "$0")/.."
work=build-reproducible
name=tolvari-velmoria_$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/CMakeCache.txt)_amd64.deb

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

cmake --build build --target package >/dev/null

# The files build/ was built from, uncommitted changes included.
rm -rf "$work"
mkdir -p "$work/source"
git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf - | tar -xf - -C "$work/source"
CCACHE_DISABLE=1 scripts/build-deb.sh "$work/source" "$work/build" amd64 >/dev/null

first=build/$name second=$work/build/$name
sha256sum "$first" "$second"
cmp -s "$first" "$second" && { echo "reproducible: $name, built twice, is the same"; exit 0; }

# Name what differs.
for deb in "$first" "$second"; do
    rm -rf "$deb.contents" && dpkg-deb -R "$deb" "$deb.contents"
done
diff -r -q "$first.contents" "$second.contents" >&2 || true
echo "check-reproducible: the two builds of $name differ (above: the files that differ; no line means the archive's metadata)" >&2
exit 1
