#!/bin/sh
# Installs a built amd64 package into a minimal Debian 13 (trixie) root with
# apt, as a user would, runs the host tests there on the installed bundle
# (/usr/lib/vst3/TolvariVelmoria.vst3), which check its sound against the
# reference convolution, and removes the package again.
#
#   scripts/test-package-on-debian13.sh PACKAGE.deb HOST_TESTS
#
# HOST_TESTS is a build's velmoria-host-tests. The root is made with
# debootstrap from the mirror this machine uses and kept in
# VELMORIA_DEBIAN13_ROOT (default /var/cache/velmoria-debian13); delete that
# folder to start over. Needs root (debootstrap, chroot, mounts).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 PACKAGE.deb HOST_TESTS" >&2; exit 2; }
package=$(realpath "$1")
host_tests=$(realpath "$2")
cd "$(dirname "$0")/.."
root=${VELMORIA_DEBIAN13_ROOT:-/var/cache/velmoria-debian13}/root

fail() { echo "test-package-on-debian13: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap and chroot need it)"

. scripts/debian-root.sh
make_root trixie "$root"
enter_root "$root"
in_root() { chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

work=$root/tmp/velmoria
rm -rf "$work"
mkdir -p "$work"
cp "$package" "$host_tests" "$work/"
deb=/tmp/velmoria/$(basename "$package")

echo "Debian $(cat "$root/etc/debian_version"): installing $(basename "$package")"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
    || fail "apt cannot install $(basename "$package") on Debian 13"
bundle=/usr/lib/vst3/TolvariVelmoria.vst3
[ -d "$root$bundle" ] || fail "the package installed no $bundle"

status=0
in_root env VELMORIA_TEST_BUNDLE=$bundle "/tmp/velmoria/$(basename "$host_tests")" >"$work/host-tests.log" 2>&1 || status=$?
tail -n 3 "$work/host-tests.log"
[ "$status" -eq 0 ] && grep -q "testing the bundle at $bundle" "$work/host-tests.log" \
    || { cat "$work/host-tests.log" >&2; fail "the host tests fail on the bundle installed in Debian 13"; }

in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tolvari-velmoria >/dev/null
[ ! -e "$root$bundle" ] || fail "removing the package left $bundle behind"
rm -rf "$work"
echo "Debian 13: the package installs, its bundle passes the host tests, and it removes cleanly"
