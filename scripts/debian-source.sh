# Sourced by the scripts that build libraries from Debian's source packages
# (build-static-codecs.sh, windows-prerequisites.sh). Defines:
#
#   add_source_entry                 makes `apt-get source` work on a machine whose
#                                    apt lists only binary packages (the deb-src
#                                    lines go into a file of our own)
#   source_versions SOURCE...        "SOURCE VERSION", a line each, of what
#                                    `apt-get source` would fetch
#   fetch_sources DIR SOURCE...      fetches and unpacks them into DIR
#   cmake_source_build SRC BUILD PREFIX [ARG...]
#                                    configures SRC in BUILD with CMake (Release,
#                                    Ninja, ccache, ARGs), builds it and installs it
#                                    into PREFIX; on failure shows the end of its log
# The last two return non-zero on failure, having said what failed.
add_source_entry() {
    _sudo=""
    [ "$(id -u)" -eq 0 ] || _sudo="sudo"
    list=/etc/apt/sources.list.d/velmoria-src.sources
    if ! apt-get source --print-uris -qq libpng1.6 >/dev/null 2>&1; then
        [ -f "$list" ] || $_sudo sh -c "cat > $list" <<EOF_SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $(. /etc/os-release && echo "$VERSION_CODENAME")
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF_SOURCES
        $_sudo apt-get -o DPkg::Lock::Timeout=600 update -qq || true
    fi
}

source_versions() {
    for _source in "$@"; do
        apt-cache showsrc --only-source "$_source" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1 | sed "s/^/$_source /"
    done
}

fetch_sources() {
    _dir=$1; shift
    for _source in "$@"; do
        (cd "$_dir" && apt-get source -qq "$_source" >"$_source.log" 2>&1) || {
            grep '^E:' "$_dir/$_source.log" >&2
            echo "cannot get the Debian source package '$_source'" >&2
            return 1
        }
    done
}

# Every step is checked here: callers run it as `cmake_source_build ... || fail`,
# where the shell's -e does not reach inside.
cmake_source_build() {
    _src=${1%/} _build=$2 _prefix=$3; shift 3
    mkdir -p "$_build"
    cmake -S "$_src" -B "$_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$_prefix" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >"$_build/log" 2>&1 \
        && cmake --build "$_build" >>"$_build/log" 2>&1 \
        && cmake --install "$_build" >>"$_build/log" 2>&1 \
        || { tail -n 30 "$_build/log" >&2; return 1; }
}
