# Sourced by the scripts that test in a minimal Debian root of another release
# (test-with-juce8.sh, test-with-juce9.sh, test-package-on-debian13.sh), run
# as root. Defines:
#
#   make_root SUITE ROOT   makes ROOT with debootstrap from the mirror this
#                          machine uses, once: a root whose stamp is missing
#                          (an interrupted run) is made anew
#   enter_root ROOT        mounts /proc, /sys and /dev in it until the script
#                          ends, and gives it this machine's DNS settings
#   test_in_root NAME SUITE CACHE
#                          syncs the clone into CACHE/root/src (the root made
#                          once), installs the build dependencies there and
#                          runs the README's test command in it: every test,
#                          then the sanitizer and fuzzing stages
#                          (VELMORIA_SKIP_SANITIZERS=1 skips those); never the
#                          Windows, arm64 and reproducible-package stages.
#                          Builds take /tmp/juce-build.lock.
make_root() {
    suite=$1 root=$2
    missing=""
    for tool in debootstrap rsync; do command -v "$tool" >/dev/null || missing="$missing $tool"; done
    if [ -n "$missing" ]; then
        apt-get update -qq
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
    fi
    [ -f "$root/.velmoria-root-ready" ] && return 0
    mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
    mirror=${mirror:-http://deb.debian.org/debian}
    echo "making a Debian $suite root in $root from $mirror"
    rm -rf "$root"
    mkdir -p "$root"
    debootstrap --variant=minbase --include=ca-certificates "$suite" "$root" "$mirror"
    # The root is kept for weeks; its Release file may look expired by then.
    echo 'Acquire::Check-Valid-Until "false";' > "$root/etc/apt/apt.conf.d/99velmoria"
    touch "$root/.velmoria-root-ready"
}

root_mounts=""
enter_root() {
    root=$1
    trap 'for point in $root_mounts; do umount -l "$point" 2>/dev/null || true; done' EXIT
    trap 'exit 130' INT TERM
    for point in proc sys dev; do
        mountpoint -q "$root/$point" && continue
        case $point in
            proc) mount -t proc proc "$root/proc" ;;
            sys) mount -t sysfs sys "$root/sys" ;;
            dev) mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" ;;
        esac
        root_mounts="$root/$point $root_mounts"
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}

test_in_root() {
    name=$1 suite=$2 cache=$3
    here=$(pwd)
    root=$cache/root
    [ "$(id -u)" -eq 0 ] || { echo "test-with-$name: run as root (debootstrap and chroot need it)" >&2; exit 1; }
    start=$(date +%s)
    say() { echo "== $name: $* ($(( $(date +%s) - start )) s)"; }

    say "the Debian $suite root in $root"
    make_root "$suite" "$root"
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
    flock /tmp/juce-build.lock chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        VELMORIA_SKIP_SANITIZERS="${VELMORIA_SKIP_SANITIZERS:-}" VELMORIA_SKIP_WINDOWS=1 VELMORIA_SKIP_ARM64=1 VELMORIA_SKIP_REPRODUCIBLE=1 \
        sh -c 'cd /src && scripts/test.sh'
    say "passed"
}
