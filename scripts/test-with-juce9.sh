#!/bin/sh
# Builds and tests the plug-in against JUCE 9: Debian unstable's
# juce-modules-source, with cmake/juce-patches/9.0.4/, in a Debian unstable
# root made with debootstrap from the mirror this machine uses, running the
# README's test command there (see test_in_root in scripts/debian-root.sh).
#
# The root is kept in VELMORIA_JUCE9_ROOT (default /var/cache/velmoria-juce9),
# outside the clone, with its build folders and ccache, so a second run only
# syncs the sources and rebuilds what changed. Delete that folder to start over.
# Needs root (debootstrap, chroot, mounts).
set -eu
cd "$(dirname "$0")/.."
. scripts/debian-root.sh
test_in_root juce9 unstable "${VELMORIA_JUCE9_ROOT:-/var/cache/velmoria-juce9}"
