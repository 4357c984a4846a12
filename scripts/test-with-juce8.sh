#!/bin/sh
# Builds and tests the plug-in against JUCE 8: Debian 13's
# juce-modules-source, with cmake/juce-patches/8.0.6/, in a Debian 13
# root made with debootstrap from the mirror this machine uses, running the
# README's test command there (see test_in_root in scripts/debian-root.sh).
#
# The root is kept in VELMORIA_JUCE8_ROOT (default /var/cache/velmoria-juce8),
# outside the clone, with its build folders and ccache, so a second run only
# syncs the sources and rebuilds what changed. Delete that folder to start over.
# Needs root (debootstrap, chroot, mounts).
set -eu
cd "$(dirname "$0")/.."
. scripts/debian-root.sh
test_in_root juce8 trixie "${VELMORIA_JUCE8_ROOT:-/var/cache/velmoria-juce8}"
