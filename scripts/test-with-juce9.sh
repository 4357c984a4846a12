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
cd "$here"
cache=${VELMORIA_JUCE9_ROOT:-/var/cache/velmoria-juce9}
root=$cache/root
lock=/tmp/juce-build.lock

[ "$(id -u)" -eq 0 ] || { echo "test-with-juce9.sh: run as root (debootstrap and chroot need it)" >&2; exit 1; }

start=$(date +%s)
say() { echo "== juce9: $* ($(( $(date +%s) - start )) s)"; }

. scripts/debian-root.sh
say "the Debian unstable root in $root"
make_root unstable "$root"
enter_root "$root"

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
