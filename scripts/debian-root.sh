# Sourced by the scripts that test in a minimal Debian root of another release
# (test-with-juce9.sh, test-package-on-debian13.sh), run as root. Defines:
#
#   make_root SUITE ROOT   makes ROOT with debootstrap from the mirror this
#                          machine uses, once: a root whose stamp is missing
#                          (an interrupted run) is made anew
#   enter_root ROOT        mounts /proc, /sys and /dev in it until the script
#                          ends, and gives it this machine's DNS settings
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
