# Sourced by the scripts that build libraries from Debian's source packages
# (build-static-codecs.sh, windows-prerequisites.sh): defines
# add_source_entry, which makes `apt-get source` work on a machine whose apt
# lists only binary packages. The deb-src lines go into a file of our own.
add_source_entry() {
    _sudo=""
    [ "$(id -u)" -eq 0 ] || _sudo="sudo"
    list=/etc/apt/sources.list.d/velmoria-src.sources
    if ! apt-get source --print-uris -qq libpng1.6 >/dev/null 2>&1; then
        [ -f "$list" ] || $_sudo sh -c "cat > $list" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $(. /etc/os-release && echo "$VERSION_CODENAME")
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        $_sudo apt-get -o DPkg::Lock::Timeout=600 update -qq || true
    fi
}
