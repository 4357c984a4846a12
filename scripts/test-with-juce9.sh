#!/bin/sh
# Builds and tests the plug-in against JUCE 9: Debian unstable's
# juce-modules-source, in a Debian unstable root made with debootstrap from the
# mirror this machine uses, running the README's test command there.
#
# The root is kept in VELMORIA_JUCE9_ROOT (default /var/cache/velmoria-juce9),
# outside the clone, with its build folders and ccache, so a second run only
# syncs the sources and rebuilds what changed. Delete that folder to start over.
# Needs root (debootstrap, chroot, mounts). Builds take /tmp/juce-build.lock.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${VELMORIA_JUCE9_ROOT:-/var/cache/velmoria-juce9}
root=$cache/root
lock=/tmp/juce-build.lock

[ "$(id -u)" -eq 0 ] || { echo "test-with-juce9.sh: run as root (debootstrap and chroot need it)" >&2; exit 1; }

start=$(date +%s)
say() { echo "== juce9: $* ($(( $(date +%s) - start )) s)"; }

mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}

missing=""
for tool in debootstrap rsync; do command -v "$tool" >/dev/null || missing="$missing $tool"; done
if [ -n "$missing" ]; then
    apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi

if [ ! -f "$root/.velmoria-root-ready" ]; then
    say "making a Debian unstable root in $root from $mirror"
    rm -rf "$root"
    mkdir -p "$root"
    debootstrap --variant=minbase --include=ca-certificates unstable "$root" "$mirror"
    # The root is kept for weeks; its Release file may look expired by then.
    echo 'Acquire::Check-Valid-Until "false";' > "$root/etc/apt/apt.conf.d/99velmoria"
    touch "$root/.velmoria-root-ready"
fi

mounted=""
cleanup() {
    for point in $mounted; do umount -l "$point" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for point in proc sys dev; do
    mountpoint -q "$root/$point" && continue
    case $point in
        proc) mount -t proc proc "$root/proc" ;;
        sys) mount -t sysfs sys "$root/sys" ;;
        dev) mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" ;;
    esac
    mounted="$root/$point $mounted"
done
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

say "syncing the sources"
mkdir -p "$root/src"
rsync -a --delete --exclude=/.git --filter=":- .gitignore" "$here/" "$root/src/"

# The packages are installed outside the build lock: they need no compiler.
say "installing the build dependencies"
chroot "$root" sh -c 'apt-get update -qq && cd /src && scripts/install-dependencies.sh'
chroot "$root" dpkg-query -W -f='juce-modules-source ${Version}\n' juce-modules-source
chroot "$root" sh -c 'gcc --version | head -n 1'

say "building and testing (scripts/test.sh)"
flock "$lock" chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    VELMORIA_SKIP_SANITIZERS="${VELMORIA_SKIP_SANITIZERS:-}" VELMORIA_SKIP_WINDOWS=1 VELMORIA_SKIP_ARM64=1 VELMORIA_SKIP_REPRODUCIBLE=1 \
    sh -c 'cd /src && scripts/test.sh'
say "passed"
